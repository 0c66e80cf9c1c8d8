"""The speed goals of compressed input, each as a ratio of kelpa-host's time to a peer's.

  extract a single .Z of TAR-like content      kelpa-host extract F --index 0 against  compress -d -c
  list a .tar.Z                                kelpa-host list         against  bsdtar -tf
  extract all files of a .tar.Z                kelpa-host extract --all against bsdtar -xf
  a single .Z of base64 text of random bytes   kelpa-host extract F --index 0 against  compress -d -c
  a single .Z of zeros                         kelpa-host extract F --index 0 against  compress -d -c

The inputs are made in a work folder, the same way every time:
  system.tar    GNU tar of system folders (usr/include, usr/lib/python3.11, usr/lib/python3,
                usr/share/perl: those present), sorted by name, with fixed times and owners, so a
                machine makes the same bytes each run; compressed by `compress -c` as system.tar.Z
  tarlike.Z     one byte, then system.tar: the same content, but the decoded data does not begin
                with a TAR header, so the filter sees a single compressed file
  base64.Z      100 MB of base64 lines (76 characters) of random bytes from a fixed seed
  zeros.Z       one byte, then 100 MB of zeros (decoded data that begins with a zero block is an
                empty archive to the filter, so the byte keeps it a single file)

Before timing, every program's output is checked: the single files decode to the same bytes as
`compress -d -c` makes; the listing names the archive's regular files in order; the extracted
regular files are byte for byte those bsdtar extracts. Each pair then runs in turns, N rounds;
the ratio is of the median wall times. Run by compare_tools.py --goals.
"""

import base64
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import tarfile

MB = 1000 * 1000
SYSTEM_FOLDERS = ["usr/include", "usr/lib/python3.11", "usr/lib/python3", "usr/share/perl"]


def make_inputs(work, log):
    os.makedirs(work, exist_ok=True)
    system_tar = os.path.join(work, "system.tar")
    if not os.path.exists(os.path.join(work, "zeros.Z")):
        folders = [f for f in SYSTEM_FOLDERS if os.path.isdir(os.path.join("/", f))]
        log("making %s from %s" % (system_tar, ", ".join(folders)))
        subprocess.run(["tar", "--sort=name", "--mtime=@0", "--owner=0", "--group=0",
                        "--numeric-owner", "--format=gnu", "-cf", system_tar, "-C", "/"] +
                       folders, check=True, stderr=subprocess.DEVNULL)
        compress_to(system_tar, os.path.join(work, "system.tar.Z"))
        tarlike = os.path.join(work, "tarlike")
        with open(tarlike, "wb") as out, open(system_tar, "rb") as source:
            out.write(b"X")
            shutil.copyfileobj(source, out, 1 << 20)
        compress_to(tarlike, os.path.join(work, "tarlike.Z"))
        os.remove(tarlike)
        rng = random.Random(4)
        text = os.path.join(work, "base64")
        with open(text, "wb") as out:
            written = 0
            while written < 100 * MB:
                chunk = base64_lines(rng.randbytes(57 * 4096))
                chunk = chunk[:100 * MB - written]
                out.write(chunk)
                written += len(chunk)
        compress_to(text, os.path.join(work, "base64.Z"))
        os.remove(text)
        zeros = os.path.join(work, "zeros")
        with open(zeros, "wb") as out:
            out.write(b"Z")
            for _ in range(100):
                out.write(bytes(MB))
        compress_to(zeros, os.path.join(work, "zeros.Z"))
        os.remove(zeros)
    return system_tar


def base64_lines(data):
    return base64.encodebytes(data)


def compress_to(source, target):
    with open(target, "wb") as out:
        subprocess.run(["compress", "-c", source], stdout=out, check=True)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def regular_files(folder):
    """Relative path -> sha256 of every regular file below folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found[os.path.relpath(path, folder)] = sha256_of(path)
    return found


class Goal:
    def __init__(self, what, limit, ours, peer, check, fresh=None):
        self.what = what
        self.limit = limit
        self.ours = ours  # argv
        self.peer = peer  # (label, argv)
        self.check = check  # runs both once and raises when the outputs differ
        self.fresh = fresh  # called before every run: empties the folders extracted into


def run_goals(launcher, host, work, runs, log, failed):
    system_tar = make_inputs(work, log)
    kept = os.path.join(work, "kept")
    os.makedirs(kept, exist_ok=True)

    def output_of(argv, name):
        path = os.path.join(kept, name)
        _, code, _ = launcher.run(argv, work, path)
        if code != 0:
            raise failed("%s exited with %d" % (" ".join(argv), code))
        return path

    def same_decoding(name):
        def check():
            ours = sha256_of(output_of([host, "extract", name, "--index", "0", "--stdout"],
                                       "ours"))
            theirs = sha256_of(output_of(["compress", "-d", "-c", name], "theirs"))
            if ours != theirs:
                raise failed("%s: kelpa-host and compress decode different bytes" % name)
        return check

    def same_listing():
        with tarfile.open(system_tar) as archive:
            expected = [m.name for m in archive.getmembers() if m.isreg()]
        with open(output_of([host, "list", "system.tar.Z"], "listing")) as f:
            lines = f.read().splitlines()
        if len(lines) != len(expected) or not all(
                line.endswith(" " + name) for line, name in zip(lines, expected)):
            raise failed("system.tar.Z: the listing does not name the %d regular files in order"
                         % len(expected))
        output_of(["bsdtar", "-tf", "system.tar.Z"], "bsdtar-listing")

    ours_dir = os.path.join(work, "extracted-kelpa")
    peer_dir = os.path.join(work, "extracted-bsdtar")

    def empty_folders():
        for folder in (ours_dir, peer_dir):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)

    def same_extraction():
        empty_folders()
        output_of([host, "extract", "system.tar.Z", "--all", "-C", ours_dir], "all")
        output_of(["bsdtar", "-xf", "system.tar.Z", "-C", peer_dir], "bsdtar-all")
        ours, theirs = regular_files(ours_dir), regular_files(peer_dir)
        if ours != theirs:
            missing = sorted(set(theirs) - set(ours))[:3]
            raise failed("system.tar.Z: extracted files differ from bsdtar's (e.g. %s)" % missing)

    decompress = ("compress -d -c", None)
    goals = [
        Goal("extract a single .Z of TAR-like content", 0.4,
             [host, "extract", "tarlike.Z", "--index", "0", "--stdout"],
             (decompress[0], ["compress", "-d", "-c", "tarlike.Z"]), same_decoding("tarlike.Z")),
        Goal("list the .tar.Z", 0.3, [host, "list", "system.tar.Z"],
             ("bsdtar -tf", ["bsdtar", "-tf", "system.tar.Z"]), same_listing),
        Goal("extract --all of the .tar.Z", 0.5,
             [host, "extract", "system.tar.Z", "--all", "-C", ours_dir],
             ("bsdtar -xf", ["bsdtar", "-xf", "system.tar.Z", "-C", peer_dir]), same_extraction,
             empty_folders),
        Goal("a single .Z of base64 text of random bytes", 0.6,
             [host, "extract", "base64.Z", "--index", "0", "--stdout"],
             (decompress[0], ["compress", "-d", "-c", "base64.Z"]), same_decoding("base64.Z")),
        Goal("a single .Z of zeros", 0.2, [host, "extract", "zeros.Z", "--index", "0", "--stdout"],
             (decompress[0], ["compress", "-d", "-c", "zeros.Z"]), same_decoding("zeros.Z")),
    ]
    results = []
    for goal in goals:
        log("checking: %s" % goal.what)
        goal.check()
        log("timing: %s" % goal.what)
        samples = {"ours": [], "peer": []}
        for _ in range(runs):
            for side, argv in (("ours", goal.ours), ("peer", goal.peer[1])):
                if goal.fresh:
                    goal.fresh()
                wall, code, usage = launcher.run(argv, work)
                if code != 0:
                    raise failed("%s exited with %d" % (" ".join(argv), code))
                samples[side].append((wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss))
        ours = statistics.median(s[0] for s in samples["ours"])
        peer = statistics.median(s[0] for s in samples["peer"])
        results.append({
            "goal": goal.what, "peer": goal.peer[0], "limit": goal.limit,
            "ours_wall_median_s": ours, "peer_wall_median_s": peer, "ratio": ours / peer,
            "ours_cpu_median_s": statistics.median(s[1] for s in samples["ours"]),
            "peer_cpu_median_s": statistics.median(s[1] for s in samples["peer"]),
            "ours_peak_rss_kib": max(s[2] for s in samples["ours"]),
            "met": ours / peer <= goal.limit,
        })
    shutil.rmtree(kept)
    for folder in (ours_dir, peer_dir):
        shutil.rmtree(folder, ignore_errors=True)
    sizes = {name: os.path.getsize(os.path.join(work, name))
             for name in ["system.tar", "system.tar.Z", "tarlike.Z", "base64.Z", "zeros.Z"]}
    return results, sizes


def print_goals(results, sizes, runs, out):
    print("Inputs: " + ", ".join("%s %.1f MB" % (name, size / MB) for name, size in sizes.items()),
          file=out)
    print("", file=out)
    headers = ["goal", "peer", "kelpa-host", "peer time", "ratio", "goal", "met"]
    rows = [[r["goal"], r["peer"], "%.3f s" % r["ours_wall_median_s"],
             "%.3f s" % r["peer_wall_median_s"], "%.2f" % r["ratio"], "<= %.1f" % r["limit"],
             "yes" if r["met"] else "no"] for r in results]
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(headers)]
    for cells in [headers, ["-" * w for w in widths]] + rows:
        print("  ".join(c.ljust(w) if i < 2 else c.rjust(w)
                        for i, (c, w) in enumerate(zip(cells, widths))).rstrip(), file=out)
    print("", file=out)
    print("%d runs each, in turns; times are median wall times of the whole process, and the"
          " ratio is kelpa-host's over the peer's." % runs, file=out)
