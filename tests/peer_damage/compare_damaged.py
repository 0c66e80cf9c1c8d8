#!/usr/bin/env python3
"""Damages a real archive at random and compares what kelpa-host, GNU tar and bsdtar recover.

The archive is written by GNU tar (gnu format, 120 files of mixed sizes, text and random bytes,
some with long names) from fixed seeds, raw and compressed with `compress` at 16 bits (text and
random files take turns, so that it restarts its table now and then). Two sets of inputs:

  random damage   one random byte flip in a header block, one flip anywhere, or a cut at a
                  random offset, to the raw and to the compressed archive
  code stream     the compressed archive only: a change of one byte of the code stream, a cut of
                  1 to 4,096 bytes out of it, or a run of zeros written over 1 to 4,096 bytes,
                  at several places

For every input each tool lists the archive and extracts it all into a folder of its own, and
the comparison counts

  listed     names listed that are names of the archive
  recovered  files written whose bytes equal the original file
  wrong      files written whose bytes differ: a success that is none

ignoring the peers' exit statuses, since all three report damage. A tool that hangs fails the
test. kelpa-host also extracts every input with `--jobs 1` beside its default threads: both must
write the same files with the same bytes, and an extraction that exits 0 must have written every
file of the archive (bytes changed in a file's data can go unseen by every reader). The
random damage totals must show kelpa-host recovering at least as many files as the better peer;
every input where it recovers fewer than a peer is printed, with the damage, for a person to
explain. For the code stream set, the files that can be recovered are those whose bytes all lie
before the damage or after the next restart point past it (found by decoding the undamaged
archive here): kelpa-host must recover every one of them and write none of them wrong. Files in a damaged stretch that a tool writes wrong are counted apart: a
changed byte can leave valid codes of the same lengths, which no reader can tell.

Usage: compare_damaged.py --program KELPA_HOST --work DIR [--cases N] [--stream-cases N]
                          [--seed S] [--tree DIR] [--verbose]
--tree takes the files of a folder instead of the generated ones, for a larger run of the code
stream set alone (the test keeps to the small generated tree).
Exit status 0 when the totals hold, 1 when not, 77 when a peer tool is missing.
"""
import argparse
import bisect
import hashlib
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile

MTIME = 1715941800  # 2024-05-17 10:30:00 UTC
FILE_COUNT = 120
SIZES = [0, 10, 300, 511, 512, 513, 2000, 5000, 20000, 70000, 150000]
WORDS = [b"the ", b"archive ", b"header ", b"block ", b"of ", b"data\n", b"name ", b"0000644 ",
         b"struct ", b"{}\n", b"return ", b"#include <", b">\n"]
BLOCK = 512
SKIPPED = 77
TIMEOUT = 60


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS)
    return bytes(out[:size])


def make_tree(root, seed):
    rng = random.Random(seed)
    for i in range(FILE_COUNT):
        folder = "d%d" % (i % 6)
        if i % 17 == 0:
            name = "%s/%s-%02d.bin" % (folder, "a-long-name" * 11, i)
        else:
            name = "%s/file-%02d.txt" % (folder, i)
        size = rng.choice(SIZES)
        # Text and random files take turns in the archive's order: where the ratio falls,
        # compress restarts its table.
        data = rng.randbytes(size) if (i // 6) % 2 == 0 else text(rng, size)
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tree_files(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    files["./" + os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return files


def make_archives(work, seed, source):
    tree = source
    if tree is None:
        tree = os.path.join(work, "tree")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        make_tree(tree, seed)
    files = tree_files(tree)
    tar = os.path.join(work, "archive.tar")
    subprocess.run(["tar", "--format=gnu", "--mtime=@%d" % MTIME, "--owner=0", "--group=0",
                    "--numeric-owner", "--sort=name", "-cf", tar, "-C", tree, "."], check=True)
    with open(tar, "rb") as f:
        raw = f.read()
    compressed = subprocess.run(["compress", "-c", "-b", "16"], input=raw, capture_output=True)
    if compressed.returncode not in (0, 2):  # 2: the output is not smaller, written anyway
        raise RuntimeError("compress failed")
    return files, raw, compressed.stdout


def code_groups(z):
    """Decodes a .Z as compress does: its restart points as (input offset, decoded offset) and
    its groups of codes as (input offset, decoded offset of their first code)."""
    max_bits = z[2] & 0x1F
    block_mode = z[2] & 0x80
    most = 1 << max_bits
    table = [bytes([i]) for i in range(256)] + ([b""] if block_mode else [])
    width, max_code, old, decoded, at = 9, 511, None, 0, 3
    restarts, groups = [(3, 0)], []
    while at < len(z):
        group = z[at:at + width]
        groups.append((at, decoded))
        bits, used, step = int.from_bytes(group, "little"), 0, len(group)
        while used + width <= 8 * len(group):
            code = (bits >> used) & ((1 << width) - 1)
            used += width
            if code == 256 and block_mode:
                del table[257:]
                width, max_code, old = 9, 511, None
                restarts.append((at + step, decoded))
                break
            if old is None:
                string = table[code & 0xFF]
            elif code < len(table):
                string = table[code]
            else:
                string = old + old[:1]
            decoded += len(string)
            widened = False
            if old is not None and len(table) < most:
                table.append(old + string[:1])
                if len(table) > max_code:
                    width += 1
                    max_code = most if width == max_bits else (1 << width) - 1
                    widened = True
            old = string
            if widened:
                break
        at += step
    return restarts, groups


def member_spans(raw):
    """Each regular file's bytes in the archive: name -> (first header's start, data end)."""
    spans = {}
    with tarfile.open(fileobj=io.BytesIO(raw)) as archive:
        for member in archive:
            if member.isreg():
                name = member.name if member.name.startswith("./") else "./" + member.name
                spans[name] = (member.offset, member.offset_data + member.size)
    return spans


def header_offsets(raw):
    """Where the archive's headers lie, from GNU tar's own block numbers."""
    done = subprocess.run(["tar", "-tvR", "-f", "-"], input=raw, capture_output=True, check=True)
    offsets = []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("block ") and ":" in line:
            block = int(line[6:line.index(":")])
            if "** Block of NULs **" not in line and "** End of File **" not in line:
                offsets.append(block * BLOCK)
    return offsets


def damages(raw, compressed, headers, cases, seed):
    """(description, file name, bytes) of every damaged input."""
    rng = random.Random(seed)
    out = []
    for i in range(cases):
        kind = i % 3
        for label, whole in (("tar", raw), ("tar.Z", compressed)):
            data = bytearray(whole)
            if kind == 0 and label == "tar":
                at = rng.choice(headers) + rng.randrange(BLOCK)
                data[at] ^= 1 << rng.randrange(8)
                what = "flip in a header at %d" % at
            elif kind == 2:
                at = rng.randrange(1, len(data))
                data = data[:at]
                what = "cut at %d" % at
            else:
                at = rng.randrange(len(data))
                data[at] ^= 1 << rng.randrange(8)
                what = "flip at %d" % at
            out.append(("%s %s" % (label, what), "damaged%d.%s" % (i, label), bytes(data)))
    return out


def run(command, cwd):
    try:
        return subprocess.run(command, cwd=cwd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise RuntimeError("hung: %s" % " ".join(command))


def listed_names(output, files):
    names = set()
    for line in output.decode("utf-8", "replace").splitlines():
        for name in files:
            # kelpa-host and the peers print the name last on each line of a long listing.
            if line.endswith(name) or line.endswith(name[2:]):
                names.add(name)
    return names


def written(folder, files):
    """(names written with the original bytes, names written with other bytes)."""
    good, wrong = set(), set()
    for name, digest in files.items():
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                (good if hashlib.sha256(f.read()).hexdigest() == digest else wrong).add(name)
    return good, wrong


def stream_damages(compressed, cases, seed):
    """(description, file name, bytes, first damaged offset, first offset after the damage) of
    damage to the code stream, in the undamaged stream's offsets."""
    rng = random.Random(seed + 1)
    out = []
    for i in range(cases):
        kind = i % 3
        at = rng.randrange(3 + 16, len(compressed) - 16)
        data = bytearray(compressed)
        if kind == 0:
            data[at] ^= 1 + rng.randrange(255)
            length, what = 1, "change at %d" % at
        else:
            length = min(1 + rng.randrange(4096), len(compressed) - at)
            if kind == 1:
                del data[at:at + length]
                what = "cut of %d at %d" % (length, at)
            else:
                data[at:at + length] = bytes(length)
                what = "%d zeros at %d" % (length, at)
        out.append(("tar.Z %s" % what, "stream%d.tar.Z" % i, bytes(data), at, at + length))
    return out


def recoverable(spans, restarts, groups, start, end):
    """The files whose bytes all lie before the damage or after the next restart point past it:
    the ones a reader can take out whole."""
    group = bisect.bisect_right([g[0] for g in groups], start) - 1
    before = groups[max(group, 0)][1]
    after = next((decoded for offset, decoded in restarts if offset >= end), None)
    return {name for name, (head, tail) in spans.items()
            if tail <= before or (after is not None and head >= after)}


def tools(program, compressed):
    z = ["-Z"] if compressed else []
    return {
        "kelpa": (lambda a: [program, "list", a], lambda a, d: [program, "extract", a, "--all",
                                                                   "-C", d]),
        "gnu tar": (lambda a: ["tar"] + z + ["-tvf", a],
                    lambda a, d: ["tar"] + z + ["-xf", a, "-C", d]),
        "bsdtar": (lambda a: ["bsdtar", "-tvf", a], lambda a, d: ["bsdtar", "-xf", a, "-C", d]),
    }


class Pacing:
    """What kelpa-host's threads may not change, over a run: the inputs whose files `--jobs 1`
    writes otherwise than the default number of threads, and those whose extraction says
    success although files of the archive are missing."""

    def __init__(self):
        self.inputs = 0
        self.differ = []
        self.false_success = []

    def report(self):
        print("kelpa-host --jobs 1 against its default threads on %d inputs: %d write other "
              "files; %d end with success short of the archive's files"
              % (self.inputs, len(self.differ), len(self.false_success)))
        for name in self.differ:
            print("FAILED: --jobs 1 writes other files than the default threads: %s" % name)
        for name in self.false_success:
            print("FAILED: extract --all exits 0 with files of the archive missing: %s" % name)
        return not self.differ and not self.false_success


def compare(program, work, files, name, data, pacing=None):
    """Each tool's (names listed, files written whole, files written wrong) for one input."""
    archive = os.path.join(work, name)
    with open(archive, "wb") as f:
        f.write(data)
    counts = {}
    for tool, (lister, extractor) in tools(program, name.endswith(".Z")).items():
        folder = os.path.join(work, "out", tool.replace(" ", "-"))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        listing = run(lister(archive), work)
        extracted = run(extractor(archive, folder), work)
        good, wrong = written(folder, files)
        counts[tool] = (listed_names(listing.stdout, files), good, wrong)
        if tool == "kelpa" and pacing is not None:
            pacing.inputs += 1
            # Changed bytes in a file's data can leave nothing for any reader to see; a file not
            # written at all is what a success must not leave behind.
            if extracted.returncode == 0 and len(good) + len(wrong) < len(files):
                pacing.false_success.append(name)
            one = os.path.join(work, "out", "kelpa-jobs-1")
            shutil.rmtree(one, ignore_errors=True)
            os.makedirs(one)
            run(extractor(archive, one) + ["--jobs", "1"], work)
            if written(one, files) != (good, wrong) or tree_names(one) != tree_names(folder):
                pacing.differ.append(name)
    os.remove(archive)
    return counts


def tree_names(folder):
    """Every file written under the folder, by its path there."""
    return {os.path.relpath(os.path.join(top, f), folder)
            for top, _, names in os.walk(folder) for f in names}


def random_damage(args, program, work, files, raw, compressed, pacing):
    headers = header_offsets(raw)
    totals = {}
    fewer = []
    for what, name, data in damages(raw, compressed, headers, args.cases, args.seed):
        counts = compare(program, work, files, name, data, pacing)
        for tool, (listed, good, wrong) in counts.items():
            total = totals.get(tool, (0, 0, 0))
            totals[tool] = (total[0] + len(listed), total[1] + len(good), total[2] + len(wrong))
        if len(counts["kelpa"][1]) < max(len(counts["gnu tar"][1]), len(counts["bsdtar"][1])):
            fewer.append((what, counts))
        if args.verbose:
            print("%-32s %s" % (what, "  ".join("%s %d/%d" % (t, len(c[0]), len(c[1]))
                                                 for t, c in counts.items())))
    print("%d damaged inputs of a %d-file archive (raw and compressed): files listed / "
          "extracted byte-identically / written wrong" % (2 * args.cases, len(files)))
    for tool, (listed, good, wrong) in totals.items():
        print("  %-8s %6d / %6d / %4d" % (tool, listed, good, wrong))
    for what, counts in fewer:
        print("kelpa recovers fewer: %s: %s" % (what, ", ".join(
            "%s %d" % (t, len(c[1])) for t, c in counts.items())))
    best = max(totals["gnu tar"][1], totals["bsdtar"][1])
    if totals["kelpa"][1] < best:
        print("FAILED: kelpa recovers %d files, the better peer %d" % (totals["kelpa"][1], best))
        return False
    return True


def stream_damage(args, program, work, files, raw, compressed, pacing):
    restarts, groups = code_groups(compressed)
    spans = member_spans(raw)
    totals = {tool: [0, 0, 0, 0] for tool in ("kelpa", "gnu tar", "bsdtar")}
    possible = 0
    for what, name, data, start, end in stream_damages(compressed, args.stream_cases, args.seed):
        counts = compare(program, work, files, name, data, pacing)
        can = recoverable(spans, restarts, groups, start, end) & set(files)
        possible += len(can)
        for tool, (_, good, wrong) in counts.items():
            total = totals[tool]
            total[0] += len(good)
            total[1] += len(good & can)
            total[2] += len(wrong & can)
            total[3] += len(wrong - can)
        if args.verbose:
            print("%-32s recoverable %3d  %s" % (what, len(can), "  ".join(
                "%s %d/%d (%d wrong)" % (t, len(c[1]), len(c[1] & can), len(c[2]))
                for t, c in counts.items())))
    print("%d inputs with damage to the code stream of a %d-file .tar.Z (%d restart points), %d "
          "files recoverable in all: files extracted byte-identically / of them recoverable / "
          "recoverable files written wrong / files in a damaged stretch written wrong"
          % (args.stream_cases, len(files), len(restarts), possible))
    for tool, (good, within, wrong, inside) in totals.items():
        print("  %-8s %6d / %6d / %4d / %4d" % (tool, good, within, wrong, inside))
    kelpa = totals["kelpa"]
    held = True
    if kelpa[1] < possible:
        print("FAILED: kelpa recovers %d of %d recoverable files" % (kelpa[1], possible))
        held = False
    if kelpa[2]:
        print("FAILED: kelpa writes %d recoverable files wrong" % kelpa[2])
        held = False
    return held


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cases", type=int, default=30)
    parser.add_argument("--stream-cases", type=int, default=18)
    parser.add_argument("--seed", type=int, default=13)
    parser.add_argument("--tree")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    for tool in ("tar", "bsdtar", "compress"):
        if shutil.which(tool) is None:
            print("SKIPPED: %s is not installed" % tool)
            return SKIPPED
    program = os.path.abspath(args.program)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files, raw, compressed = make_archives(work, args.seed, args.tree)
    held = True
    pacing = Pacing()
    if args.tree is None and args.cases > 0:
        held = random_damage(args, program, work, files, raw, compressed, pacing)
    held = stream_damage(args, program, work, files, raw, compressed, pacing) and held
    return 0 if pacing.report() and held else 1


if __name__ == "__main__":
    sys.exit(main())
