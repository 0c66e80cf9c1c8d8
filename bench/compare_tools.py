#!/usr/bin/env python3
"""Whole-process comparison of kelpa-host with the peer tools on the same inputs.

Each operation a host engine asks of the filter is timed as a whole process, start to exit, for
the reference host program and for the tools a user would reach for instead:

  list all entries            kelpa-host list, GNU tar -tvf, bsdtar -tvf
  extract the last entry      kelpa-host extract NAME / INDEX, GNU tar -xOf, bsdtar -xOf
  extract by position record  kelpa-host extract --at R:L, with the record from list --json
  list names only             kelpa-host list (it has no names-only form), tar -tf, bsdtar -tf
  extract every entry         kelpa-host extract --all --force (default threads and --jobs 1),
                              GNU tar -xf, bsdtar -xf: into a fresh folder every run, and over
                              the tree the last run left
  decompress a single .Z      kelpa-host extract 0, compress -d -c, gzip -d -c

The inputs are made in a work folder under the build folder from fixed seeds, so every run on
every machine measures the same bytes: a TAR of about 100 MB of mixed files (text-like and
random data, one entry with a long name), the same compressed with `compress -b 16`, a TAR of
20000 small files and a large single .Z of data that is no archive.

Before any timing, each command runs once with its output kept, and the outputs must agree: the
extracted bytes equal what GNU tar extracts (and what was archived), a listing has as many
entries as GNU tar's. Then every command runs N times, the commands of one operation taking
turns round by round so that a change in the machine's load falls on all of them alike. The
table gives the median wall time, the median processor time (user + system, of the process and
of the children it waited for, such as the `compress` that GNU tar -Z starts) and the peak
resident set size of the child, from its rusage (os.wait4).

With --baseline HOST, every kelpa-host command runs a second time with another build's
kelpa-host (which loads the filter beside it) in the same rounds, and a second table gives each
one's median wall and processor time as a ratio to the baseline's: how a change to the library
moves its speed, measured side by side on the same machine state.

Standard library only.
"""

import argparse
import ctypes
import hashlib
import io
import itertools
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import time

# Bump when the way the inputs are made changes, so stale inputs are made afresh.
INPUT_VERSION = 1

MTIME = 1715941800  # 2024-05-17 10:30 UTC: fixed, so the archives are byte-for-byte the same
MIB = 1024 * 1024

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------------------------------------
# Inputs


class TextSource:
    """Text-like data: lines of pseudo-words drawn from a fixed vocabulary.

    A corpus of a few MiB is made once; files are runs of slices of it taken at random places,
    which compresses about as well as prose and costs little to make."""

    def __init__(self, rng, size=4 * MIB):
        letters = "etaoinshrdlucmfwypvbgkqjxz"
        weights = [26 - i for i in range(len(letters))]
        vocabulary = []
        for _ in range(3000):
            length = rng.randint(1, 11)
            vocabulary.append("".join(rng.choices(letters, weights, k=length)))
        # Zipf-like: a few words are common, most are rare. Cumulative weights, made once,
        # keep each draw from summing the whole vocabulary again.
        word_weights = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(3000)))
        lines = []
        total = 0
        while total < size:
            words = rng.choices(vocabulary, cum_weights=word_weights, k=rng.randint(4, 16))
            line = " ".join(words).capitalize() + ".\n"
            lines.append(line)
            total += len(line)
        self.corpus = "".join(lines).encode("ascii")

    def make(self, rng, size):
        parts = []
        left = size
        while left > 0:
            piece = min(left, rng.randint(4096, 65536))
            start = rng.randrange(0, len(self.corpus) - piece)
            parts.append(self.corpus[start:start + piece])
            left -= piece
        return b"".join(parts)


def mixed_data(rng, text, size, random_share):
    """Text with stretches of random bytes in it, as in a file with embedded binary parts."""
    parts = []
    left = size
    while left > 0:
        piece = min(left, rng.randint(64 * 1024, 1024 * 1024))
        if rng.random() < random_share:
            parts.append(rng.randbytes(piece))
        else:
            parts.append(text.make(rng, piece))
        left -= piece
    return b"".join(parts)


def add_file(archive, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = MTIME
    info.mode = 0o644
    info.uid, info.gid = 1000, 100
    info.uname, info.gname = "bench", "users"
    archive.addfile(info, io.BytesIO(data))


def make_big_tar(path, total_mb, seed):
    """About total_mb MiB in a few hundred files: mostly text, some random data, some mixed;
    a few files of edge sizes, and one name far longer than a header's 100 characters."""
    rng = random.Random(seed)
    text = TextSource(rng)
    count = max(8, total_mb * 3)
    mean = total_mb * MIB // count
    edge_sizes = [0, 1, 511, 512, 513, 10240]
    long_name = "data/long/" + "/".join(
        "a-folder-whose-name-is-rather-long-%02d" % i for i in range(6)) + "/the-file.txt"
    entries = []
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as archive:
        for i in range(count):
            folder = "data/d%02d" % (i % 16)
            if i < len(edge_sizes):
                name, data = "%s/edge%04d.txt" % (folder, i), text.make(rng, edge_sizes[i])
            elif i == count // 2:
                name, data = long_name, text.make(rng, mean)
            else:
                size = int(mean * rng.uniform(0.1, 1.9))
                kind = rng.random()
                if kind < 0.2:
                    name, data = "%s/file%04d.bin" % (folder, i), rng.randbytes(size)
                elif kind < 0.35:
                    name, data = "%s/file%04d.mix" % (folder, i), mixed_data(rng, text, size, 0.3)
                else:
                    name, data = "%s/file%04d.txt" % (folder, i), text.make(rng, size)
            if i == count - 1:
                # The last entry, the one extracted: a few MiB, half text, half random.
                name = "data/last/the-last-entry.dat"
                data = mixed_data(rng, text, 4 * MIB, 0.5)
            add_file(archive, name, data)
            entries.append({"name": name, "size": len(data),
                            "sha256": hashlib.sha256(data).hexdigest()})
    return entries


def make_small_tar(path, count, seed):
    rng = random.Random(seed)
    text = TextSource(rng, size=MIB)
    entries = []
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as archive:
        for i in range(count):
            name = "small/d%03d/f%05d.txt" % (i // 250, i)
            data = text.make(rng, rng.randint(0, 3000))
            add_file(archive, name, data)
            entries.append({"name": name, "size": len(data),
                            "sha256": hashlib.sha256(data).hexdigest()})
    return entries


def make_single(path, total_mb, seed):
    rng = random.Random(seed)
    text = TextSource(rng)
    data = mixed_data(rng, text, total_mb * MIB, 0.2)
    with open(path, "wb") as out:
        out.write(data)
    return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def compress_file(source, target):
    with open(target, "wb") as out:
        subprocess.run(["compress", "-b", "16", "-c", source], stdout=out, check=True)


def make_inputs(work, args):
    """Makes the inputs unless the work folder holds them already, made with these settings."""
    settings = {"version": INPUT_VERSION, "tar_mb": args.tar_mb, "small_files": args.small_files,
                "single_mb": args.single_mb}
    manifest_path = os.path.join(work, "manifest.json")
    if os.path.exists(manifest_path) and not args.remake:
        with open(manifest_path) as f:
            manifest = json.load(f)
        if manifest.get("settings") == settings and all(
                os.path.exists(os.path.join(work, name)) for name in manifest["files"]):
            return manifest
    # Only the files named here are written, so a --work folder that holds more is no risk.
    os.makedirs(work, exist_ok=True)
    if os.path.exists(manifest_path):
        os.remove(manifest_path)
    started = time.perf_counter()
    log("making the inputs in %s" % work)
    manifest = {"settings": settings, "files": {}}
    manifest["files"]["big.tar"] = {"entries": make_big_tar(
        os.path.join(work, "big.tar"), args.tar_mb, 1)}
    compress_file(os.path.join(work, "big.tar"), os.path.join(work, "big.tar.Z"))
    manifest["files"]["big.tar.Z"] = manifest["files"]["big.tar"]
    manifest["files"]["small.tar"] = {"entries": make_small_tar(
        os.path.join(work, "small.tar"), args.small_files, 2)}
    compress_file(os.path.join(work, "small.tar"), os.path.join(work, "small.tar.Z"))
    manifest["files"]["small.tar.Z"] = manifest["files"]["small.tar"]
    single = os.path.join(work, "single.dat")
    manifest["files"]["single.dat.Z"] = {"data": make_single(single, args.single_mb, 3)}
    compress_file(single, single + ".Z")
    os.remove(single)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f)
    log("inputs made in %.1f s" % (time.perf_counter() - started))
    return manifest


# ---------------------------------------------------------------------------------------------
# Running one child


PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Makes this process the one that orphaned descendants are handed to (Linux only)."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


class Launcher:
    """Starts a tool and collects its wall time and rusage.

    A process's peak RSS (ru_maxrss) starts at the peak of the memory it was started from: exec
    carries it over from the image it replaces. Spawned straight from this Python process, which
    holds the inputs' manifests, every tool would show some tens of MiB it never used. So the tool
    is started by a small shell that starts it in the background and exits at once; this process,
    as child subreaper, inherits the orphan and reaps it with wait4, which yields the tool's own
    rusage (and that of the children it reaped, such as the compress GNU tar -Z runs), above a
    floor of the shell's few hundred KiB. The shell's start is part of every wall time; the
    overhead is measured with `true` and reported."""

    def __init__(self):
        self.through_shell = become_subreaper()

    def run(self, argv, cwd, stdout_path=os.devnull, stderr_path=os.devnull):
        env = dict(os.environ, LC_ALL="C", TZ="UTC")
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
            (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        ]
        spawned = ["sh", "-c", '"$@" &', "sh"] + argv if self.through_shell else argv
        old = os.getcwd()
        os.chdir(cwd)
        try:
            started = time.perf_counter()
            first = os.posix_spawnp(spawned[0], spawned, env, file_actions=actions)
            if not self.through_shell:
                _, status, usage = os.wait4(first, 0)
                return time.perf_counter() - started, os.waitstatus_to_exitcode(status), usage
            tool = None
            shell_code = 0
            while tool is None or first:
                pid, status, usage = os.wait4(-1, 0)
                if pid == first:
                    shell_code = os.waitstatus_to_exitcode(status)
                    first = 0
                else:
                    tool = (time.perf_counter() - started, os.waitstatus_to_exitcode(status),
                            usage)
            return tool if shell_code == 0 else (tool[0], shell_code, tool[2])
        finally:
            os.chdir(old)


class CommandFailed(Exception):
    pass


def run_kept(launcher, argv, work, tag):
    """Runs argv once, keeping its output; fails loudly on a nonzero exit."""
    out = os.path.join(work, "kept-outputs", tag + ".out")
    err = os.path.join(work, "kept-outputs", tag + ".err")
    _, code, _ = launcher.run(argv, work, out, err)
    if code != 0:
        with open(err, errors="replace") as f:
            message = f.read().strip()
        raise CommandFailed("%s exited with %d: %s" % (" ".join(argv), code, message[-2000:]))
    return out


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


# ---------------------------------------------------------------------------------------------
# The cases


class Case:
    """One operation on one input, done by several tools whose outputs must agree."""

    def __init__(self, input_name, operation, reference):
        self.input = input_name
        self.operation = operation
        self.reference = reference  # the tool the others' times are set against
        self.tools = []  # (tool label, argv)

    def add(self, label, argv):
        self.tools.append((label, argv))


def tar_z(name):
    return ["-Z"] if name.endswith(".Z") else []


def json_listing(launcher, host, work, name, tag):
    path = run_kept(launcher, [host, "list", name, "--json"], work, tag)
    with open(path) as f:
        return json.load(f)


def check_listing(launcher, host, work, name, expected):
    """Every tool's listing counts the archived files, and kelpa-host names them as tar does."""
    tag = name.replace(".", "_")
    counts = {
        "kelpa-host": count_lines(run_kept(launcher, [host, "list", name], work, tag + "_list")),
        "GNU tar": count_lines(run_kept(launcher, ["tar"] + tar_z(name) + ["-tvf", name], work,
                                        tag + "_tar")),
        "bsdtar": count_lines(run_kept(launcher, ["bsdtar", "-tvf", name], work,
                                       tag + "_bsdtar")),
    }
    document = json_listing(launcher, host, work, name, tag + "_json")
    counts["kelpa-host --json"] = len(document["entries"])
    wrong = {tool: n for tool, n in counts.items() if n != len(expected)}
    if wrong or not document.get("complete", False) or document.get("count") != len(expected):
        raise CommandFailed("%s: %d entries archived, listings count %s (json count %s)" % (
            name, len(expected), counts, document.get("count")))
    with open(run_kept(launcher, ["tar"] + tar_z(name) + ["-tf", name], work,
                        tag + "_names")) as f:
        tar_names = f.read().splitlines()
    host_names = [entry["name"] for entry in document["entries"]]
    if host_names != tar_names or tar_names != [entry["name"] for entry in expected]:
        raise CommandFailed("%s: the listed names differ from GNU tar's" % name)
    return document


def check_same_bytes(name, outputs, expected_sha):
    """outputs: tool label -> file of its output. All equal GNU tar's (or the first) output."""
    digests = {tool: file_sha256(path) for tool, path in outputs.items()}
    if len(set(digests.values())) != 1 or expected_sha not in digests.values():
        raise CommandFailed("%s: outputs differ: %s, archived %s" % (name, digests, expected_sha))


def check_same_tree(name, folder, entries):
    """Every archived file is in the folder with the archived bytes."""
    for entry in entries:
        path = os.path.join(folder, entry["name"])
        if not os.path.isfile(path) or file_sha256(path) != entry["sha256"]:
            raise CommandFailed("%s: %s differs from the archived %s" % (name, path, entry["name"]))


# Runs the tool with "-C" and a new, empty folder under the one given (made by mktemp, which
# every tool of the case pays alike), so that each run writes into a fresh folder.
IN_FRESH_FOLDER = ["sh", "-c", 'd=$(mktemp -d "$1/run.XXXXXX") && shift && exec "$@" -C "$d"',
                   "sh"]


def extract_all_case(launcher, host, work, name, entries, fresh):
    """Every entry written under a folder of each tool's own: with `fresh`, a new empty folder for
    every run; else each run replacing the last run's files (tar's default; kelpa-host asks for
    it with --force). kelpa-host with its default threads and with --jobs 1. The trees are
    checked once."""
    operation = "extract all, fresh folder" if fresh else "extract all, existing tree"
    extract = Case(name, operation, "GNU tar")
    tag = name.replace(".", "_") + ("_fresh" if fresh else "_over")
    tools = {"kelpa": [host, "extract", name, "--all", "--force"],
             "kelpa1": [host, "extract", name, "--all", "--force", "--jobs", "1"],
             "tar": ["tar"] + tar_z(name) + ["-xf", name],
             "bsdtar": ["bsdtar", "-xf", name]}
    labels = {"kelpa": "kelpa-host --all", "kelpa1": "kelpa-host --all --jobs 1",
              "tar": "GNU tar", "bsdtar": "bsdtar"}
    folders = {tool: os.path.join("extract-all", tag, tool) for tool in tools}
    shutil.rmtree(os.path.join(work, "extract-all", tag), ignore_errors=True)
    for folder in folders.values():
        os.makedirs(os.path.join(work, folder))
    for tool, argv in tools.items():
        if fresh:
            extract.add(labels[tool], IN_FRESH_FOLDER + [folders[tool]] + argv)
        else:
            extract.add(labels[tool], argv + ["-C", folders[tool]])
    for i, (_, argv) in enumerate(extract.tools):
        run_kept(launcher, argv, work, "%s_all%d" % (tag, i))
    for folder in folders.values():
        made = os.path.join(work, folder)
        if fresh:
            made = os.path.join(made, os.listdir(made)[0])
        check_same_tree(name, made, entries)
    return extract


def syscalls_per_file(host, work, name, count):
    """System calls per extracted file of kelpa-host --jobs 1 into a fresh folder, by strace -c
    (none when strace is not installed)."""
    if shutil.which("strace") is None:
        return None
    folder = os.path.join(work, "extract-all", "strace")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    report = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", report, host, "extract", name, "--all", "-C",
                    folder, "--jobs", "1"], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(report) as f:
        total = [line.split() for line in f if line.strip().endswith("total")]
    # "100.00  seconds  usecs/call  calls  errors  total": the calls are the fourth column.
    return int(total[-1][3]) / count if total else None


def build_cases(launcher, host, work, manifest, peers):
    """Runs every command once, checks that the outputs agree, and returns the timed cases."""
    os.makedirs(os.path.join(work, "kept-outputs"), exist_ok=True)
    cases = []
    for name in ["big.tar", "big.tar.Z", "small.tar", "small.tar.Z"]:
        log("checking %s" % name)
        entries = manifest["files"][name]["entries"]
        document = check_listing(launcher, host, work, name, entries)

        listing = Case(name, "list all", "GNU tar")
        listing.add("kelpa-host", [host, "list", name])
        listing.add("kelpa-host --json", [host, "list", name, "--json"])
        listing.add("GNU tar", ["tar"] + tar_z(name) + ["-tvf", name])
        listing.add("bsdtar", ["bsdtar", "-tvf", name])
        cases.append(listing)
        # kelpa-host has no names-only listing: its lines are tar -tv's, set against -tf.
        names = Case(name, "list names", "GNU tar")
        names.add("kelpa-host (tar -tv lines)", [host, "list", name])
        names.add("GNU tar", ["tar"] + tar_z(name) + ["-tf", name])
        names.add("bsdtar", ["bsdtar", "-tf", name])
        cases.append(names)
        cases.append(extract_all_case(launcher, host, work, name, entries, True))
        cases.append(extract_all_case(launcher, host, work, name, entries, False))

        last = entries[-1]
        index = len(entries) - 1
        at = document["entries"][-1]["at"]
        if document["entries"][-1]["name"] != last["name"]:
            raise CommandFailed("%s: the last listed entry is not the last archived" % name)
        extract = Case(name, "extract last", "GNU tar")
        extract.add("kelpa-host NAME", [host, "extract", name, last["name"], "--stdout"])
        if not name.startswith("small"):
            extract.add("kelpa-host INDEX", [host, "extract", name, "--index", str(index),
                                                 "--stdout"])
        extract.add("GNU tar", ["tar"] + tar_z(name) + ["-xOf", name, last["name"]])
        extract.add("bsdtar", ["bsdtar", "-xOf", name, last["name"]])
        by_position = Case(name, "extract last --at", "GNU tar")
        by_position.add("kelpa-host --at " + at, [host, "extract", name, "--at", at, "--stdout"])
        outputs = {}
        checked = extract.tools + ([] if name.startswith("small") else by_position.tools)
        for i, (tool, argv) in enumerate(checked):
            tag = "%s_extract%d" % (name.replace(".", "_"), i)
            outputs[tool] = run_kept(launcher, argv, work, tag)
        check_same_bytes(name, outputs, last["sha256"])
        cases += [extract] if name.startswith("small") else [extract, by_position]

    name = "single.dat.Z"
    log("checking %s" % name)
    document = json_listing(launcher, host, work, name, "single_json")
    if document.get("count") != 1:
        raise CommandFailed("%s: kelpa-host lists %s entries, not one" % (name, document["count"]))
    decompress = Case(name, "decompress all", "compress -d -c")
    decompress.add("kelpa-host", [host, "extract", name, "--index", "0", "--stdout"])
    decompress.add("compress -d -c", ["compress", "-d", "-c", name])
    if "gzip" in peers:
        decompress.add("gzip -d -c", ["gzip", "-d", "-c", name])
    outputs = {tool: run_kept(launcher, argv, work, "single%d" % i)
               for i, (tool, argv) in enumerate(decompress.tools)}
    check_same_bytes(name, outputs, manifest["files"][name]["data"]["sha256"])
    cases.append(decompress)
    shutil.rmtree(os.path.join(work, "kept-outputs"))
    return cases


def print_syscalls(host, work, manifest, out):
    name = "small.tar"
    per_file = syscalls_per_file(host, work, name, len(manifest["files"][name]["entries"]))
    if per_file is not None:
        print("System calls per file, kelpa-host extract --all --jobs 1 of %s into a fresh folder"
              " (strace -f -c): %.2f" % (name, per_file), file=out)


BASELINE = " (baseline)"


def add_baseline(cases, host, baseline_host, launcher, work):
    """Each kelpa-host command once more, run by the baseline's kelpa-host (also where a shell
    starts it). An extraction over an existing tree replaces a tree of its own, made by a first
    run: over the other build's files it would pay for the state that build left them in (on
    ext4, whether their blocks were written out yet, which is what freeing them costs), not for
    its own way of replacing them."""
    for case in cases:
        for label, argv in list(case.tools):
            if not label.startswith("kelpa-host"):
                continue
            argv = [baseline_host if a == host else a for a in argv]
            if case.operation == "extract all, existing tree":
                at = argv.index("-C") + 1
                argv[at] += "-baseline"
                os.makedirs(os.path.join(work, argv[at]), exist_ok=True)
                _, code, _ = launcher.run(argv, work)
                if code != 0:
                    raise CommandFailed("%s exited with %d" % (" ".join(argv), code))
            case.add(label + BASELINE, argv)


def print_baseline_table(results, out):
    by_key = {(r["input"], r["operation"], r["tool"]): r for r in results}
    print("", file=out)
    print("Against the baseline build, side by side in the same rounds (median over median):",
          file=out)
    for r in results:
        base = by_key.get((r["input"], r["operation"], r["tool"] + BASELINE))
        if base is None:
            continue
        r["vs_baseline_wall"] = r["wall_median_s"] / base["wall_median_s"]
        r["vs_baseline_cpu"] = (r["cpu_median_s"] / base["cpu_median_s"]
                                if base["cpu_median_s"] > 0 else None)
        cpu = "%.3f" % r["vs_baseline_cpu"] if r["vs_baseline_cpu"] is not None else "-"
        print("  %-12s %-18s %-28s wall %.3f  cpu %s" % (
            r["input"], r["operation"], r["tool"], r["vs_baseline_wall"], cpu), file=out)


def remove_extracted(work):
    shutil.rmtree(os.path.join(work, "extract-all"), ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Timing and the report


def time_cases(launcher, cases, work, runs):
    results = []
    for case in cases:
        log("timing %s: %s" % (case.input, case.operation))
        samples = {tool: [] for tool, _ in case.tools}
        for _ in range(runs):
            for tool, argv in case.tools:
                wall, code, usage = launcher.run(argv, work)
                if code != 0:
                    raise CommandFailed("%s exited with %d" % (" ".join(argv), code))
                samples[tool].append((wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss))
        for tool, argv in case.tools:
            walls = [s[0] for s in samples[tool]]
            results.append({
                "input": case.input,
                "operation": case.operation,
                "tool": tool,
                "argv": argv,
                "reference": case.reference,
                "wall_s": walls,
                "wall_median_s": statistics.median(walls),
                "wall_min_s": min(walls),
                "cpu_median_s": statistics.median(s[1] for s in samples[tool]),
                "peak_rss_kib": max(s[2] for s in samples[tool]),
            })
    # The reference of the extraction by position is GNU tar extracting the same entry by name.
    reference = {(r["input"], r["operation"], r["tool"]): r["wall_median_s"] for r in results}
    for r in results:
        operation = "extract last" if r["operation"] == "extract last --at" else r["operation"]
        base = reference.get((r["input"], operation, r["reference"]))
        r["vs_reference"] = r["wall_median_s"] / base if base else None
    return results


def launch_baseline(launcher, work, runs):
    """What starting a process costs by itself, to read the shortest times against."""
    samples = [launcher.run(["true"], work) for _ in range(max(runs, 5))]
    return {"wall_median_s": statistics.median(s[0] for s in samples),
            "peak_rss_kib": max(s[2].ru_maxrss for s in samples)}


def print_table(results, runs, out):
    headers = ["input", "operation", "tool", "wall (median)", "wall (min)", "cpu (median)",
               "peak RSS", "vs ref"]
    rows = []
    previous = None
    for r in results:
        group = (r["input"], r["operation"])
        first = group != previous
        previous = group
        rows.append([
            r["input"] if first else "",
            r["operation"] if first else "",
            r["tool"],
            "%.3f s" % r["wall_median_s"],
            "%.3f s" % r["wall_min_s"],
            "%.3f s" % r["cpu_median_s"],
            "%.1f MiB" % (r["peak_rss_kib"] / 1024.0),
            "%.2f" % r["vs_reference"] if r["vs_reference"] is not None else "-",
        ])
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(headers)]
    right = {3, 4, 5, 6, 7}

    def line(cells):
        return "  ".join(c.rjust(w) if i in right else c.ljust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    print(line(headers), file=out)
    print(line(["-" * w for w in widths]), file=out)
    previous = None
    for r, row in zip(results, rows):
        if row[0] and previous is not None and r["input"] != previous:
            print("", file=out)
        previous = r["input"]
        print(line(row), file=out)
    print("", file=out)
    print("%d runs each. vs ref: median wall time against GNU tar's on the same input (extracting"
          " by name, for --at),\nor against compress -d -c's for the single .Z. cpu: user +"
          " system time of the process and the children\nit reaped. peak RSS: the largest of the"
          " runs." % runs, file=out)


def tool_versions(host, peers):
    versions = {}
    for tool, argv in [("GNU tar", ["tar", "--version"]), ("bsdtar", ["bsdtar", "--version"]),
                       ("gzip", ["gzip", "--version"]), ("compress", ["compress", "-V"]),
                       ("kelpa-host", [host, "--version"])]:
        if tool == "gzip" and "gzip" not in peers:
            continue
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
        text = done.stdout.decode(errors="replace").strip().splitlines()
        versions[tool] = text[0] if text else ""
    return versions


def log(message):
    print("compare_tools: " + message, file=sys.stderr, flush=True)


def run_goals(host, work, args):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import decode_goals
    try:
        results, sizes = decode_goals.run_goals(Launcher(), host, os.path.join(work, "goals"),
                                                args.runs, log, CommandFailed)
    except (CommandFailed, subprocess.CalledProcessError) as failure:
        sys.exit("compare_tools: %s" % failure)
    print("Machine: %d processors, %s, load average %.1f" % (
        os.cpu_count(), platform.platform(), os.getloadavg()[0]))
    decode_goals.print_goals(results, sizes, args.runs, sys.stdout)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": args.runs, "inputs": sizes, "goals": results}, f, indent=2)
            f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build", "bench"),
                        help="build folder holding bin/kelpa-host (default: build/bench)")
    parser.add_argument("--host", help="the kelpa-host program (default: BUILD/bin/kelpa-host)")
    parser.add_argument("--work", help="folder for the inputs (default: BUILD/compare-tools)")
    parser.add_argument("--runs", type=int, default=3, help="timed runs per command (default 3)")
    parser.add_argument("--json", metavar="FILE", help="also write the results as JSON to FILE")
    parser.add_argument("--tar-mb", type=int, default=100,
                        help="size of the big TAR in MiB (default 100)")
    parser.add_argument("--small-files", type=int, default=20000,
                        help="files in the TAR of small files (default 20000)")
    parser.add_argument("--single-mb", type=int, default=64,
                        help="size of the data in the single .Z in MiB (default 64)")
    parser.add_argument("--remake", action="store_true", help="make the inputs afresh")
    parser.add_argument("--baseline", metavar="HOST",
                        help="another build's kelpa-host, timed beside this one's")
    parser.add_argument("--goals", action="store_true",
                        help="instead: the speed goals of compressed input, each as a ratio to a"
                             " peer (see decode_goals.py), on inputs made in WORK/goals")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs takes a positive number")

    host = os.path.abspath(args.host or os.path.join(args.build, "bin", "kelpa-host"))
    work = os.path.abspath(args.work or os.path.join(args.build, "compare-tools"))
    if not os.access(host, os.X_OK):
        sys.exit("compare_tools: no kelpa-host at %s; build the bench preset first" % host)
    for tool in ["tar", "bsdtar", "compress"]:
        if shutil.which(tool) is None:
            sys.exit("compare_tools: %s is not installed (scripts/install-deps)" % tool)
    peers = {"gzip"} if shutil.which("gzip") else set()

    if args.goals:
        run_goals(host, work, args)
        return
    try:
        manifest = make_inputs(work, args)
        launcher = Launcher()
        cases = build_cases(launcher, host, work, manifest, peers)
        if args.baseline:
            add_baseline(cases, host, os.path.abspath(args.baseline), launcher, work)
        load_before = os.getloadavg()
        baseline = launch_baseline(launcher, work, args.runs)
        results = time_cases(launcher, cases, work, args.runs)
        load_after = os.getloadavg()
    except (CommandFailed, subprocess.CalledProcessError) as failure:
        sys.exit("compare_tools: %s" % failure)
    finally:
        remove_extracted(work)

    sizes = {name: os.path.getsize(os.path.join(work, name)) for name in manifest["files"]}
    machine = {
        "processors": os.cpu_count(),
        "platform": platform.platform(),
        "load_average_before": load_before,
        "load_average_after": load_after,
    }
    print("Inputs: " + ", ".join("%s %.1f MiB (%d entries)" % (
        name, sizes[name] / MIB, len(manifest["files"][name].get("entries", [None])))
        for name in sorted(sizes)))
    print("Machine: %d processors, load average %.1f before and %.1f after the timed runs" % (
        machine["processors"], load_before[0], load_after[0]))
    if launcher.through_shell:
        print("Launch overhead (a shell starting `true`, included in every time): %.1f ms wall,"
              " %.1f MiB peak RSS" % (baseline["wall_median_s"] * 1000,
                                      baseline["peak_rss_kib"] / 1024.0))
    else:
        print("Peak RSS includes this Python process's own: no child subreaper here")
    print("")
    print_table(results, args.runs, sys.stdout)
    print_syscalls(host, work, manifest, sys.stdout)
    remove_extracted(work)
    if args.baseline:
        print_baseline_table(results, sys.stdout)
    if args.json:
        document = {"runs": args.runs, "machine": machine, "tools": tool_versions(host, peers),
                    "launch_overhead": baseline,
                    "inputs": {name: {"bytes": sizes[name]} for name in sizes},
                    "results": results}
        with open(args.json, "w") as f:
            json.dump(document, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
