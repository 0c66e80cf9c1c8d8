#!/usr/bin/env python3
"""Damages a real archive at random and compares what kelpa-host, GNU tar and bsdtar recover.

The archive is written by GNU tar (gnu format, 84 files of mixed sizes, some with long names)
from fixed seeds, raw and compressed with `compress`. Each damaged input is one random byte flip
in a header block, one flip anywhere, or a cut at a random offset. For every input each tool
lists the archive and extracts it all into a folder of its own, and the comparison counts

  listed     names listed that are names of the archive
  recovered  files written whose bytes equal the original file

ignoring exit statuses, since all three report damage. A tool that hangs fails the test. The
totals over the whole set must show kelpa-host recovering at least as many files as the better
peer; every input where it recovers fewer than a peer is printed, with the damage, for a person
to explain.

Usage: compare_damaged.py --program KELPA_HOST --work DIR [--cases N] [--seed S] [--verbose]
Exit status 0 when the totals hold, 1 when not, 77 when a peer tool is missing.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

MTIME = 1715941800  # 2024-05-17 10:30:00 UTC
FILE_COUNT = 84
SIZES = [0, 10, 300, 511, 512, 513, 2000, 5000, 20000, 70000]
BLOCK = 512
SKIPPED = 77
TIMEOUT = 60


def make_tree(root, seed):
    rng = random.Random(seed)
    files = {}
    for i in range(FILE_COUNT):
        folder = "d%d" % (i % 6)
        if i % 17 == 0:
            name = "%s/%s-%02d.bin" % (folder, "a-long-name" * 11, i)
        else:
            name = "%s/file-%02d.txt" % (folder, i)
        size = rng.choice(SIZES)
        data = bytes(rng.getrandbits(8) for _ in range(size))
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files["./" + name] = hashlib.sha256(data).hexdigest()
    return files


def make_archives(work, seed):
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    files = make_tree(tree, seed)
    tar = os.path.join(work, "archive.tar")
    subprocess.run(["tar", "--format=gnu", "--mtime=@%d" % MTIME, "--owner=0", "--group=0",
                    "--numeric-owner", "--sort=name", "-cf", tar, "-C", tree, "."], check=True)
    with open(tar, "rb") as f:
        raw = f.read()
    compressed = subprocess.run(["compress", "-c", "-b", "16"], input=raw, capture_output=True)
    if compressed.returncode not in (0, 2):  # 2: the output is not smaller, written anyway
        raise RuntimeError("compress failed")
    return files, raw, compressed.stdout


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


def recovered(folder, files):
    count = 0
    for name, digest in files.items():
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() == digest:
                    count += 1
    return count


def tools(program, compressed):
    z = ["-Z"] if compressed else []
    return {
        "kelpa": (lambda a: [program, "list", a], lambda a, d: [program, "extract", a, "--all",
                                                                   "-C", d]),
        "gnu tar": (lambda a: ["tar"] + z + ["-tvf", a],
                    lambda a, d: ["tar"] + z + ["-xf", a, "-C", d]),
        "bsdtar": (lambda a: ["bsdtar", "-tvf", a], lambda a, d: ["bsdtar", "-xf", a, "-C", d]),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cases", type=int, default=40)
    parser.add_argument("--seed", type=int, default=13)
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
    files, raw, compressed = make_archives(work, args.seed)
    headers = header_offsets(raw)

    totals = {}
    fewer = []
    for what, name, data in damages(raw, compressed, headers, args.cases, args.seed):
        archive = os.path.join(work, name)
        with open(archive, "wb") as f:
            f.write(data)
        counts = {}
        for tool, (lister, extractor) in tools(program, name.endswith(".Z")).items():
            folder = os.path.join(work, "out", tool.replace(" ", "-"))
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            listing = run(lister(archive), work)
            run(extractor(archive, folder), work)
            counts[tool] = (len(listed_names(listing.stdout, files)), recovered(folder, files))
            listed, good = totals.get(tool, (0, 0))
            totals[tool] = (listed + counts[tool][0], good + counts[tool][1])
        os.remove(archive)
        best_peer = max(counts["gnu tar"][1], counts["bsdtar"][1])
        if counts["kelpa"][1] < best_peer:
            fewer.append((what, counts))
        if args.verbose:
            print("%-32s %s" % (what, "  ".join("%s %d/%d" % (t, c[0], c[1])
                                                 for t, c in counts.items())))

    inputs = 2 * args.cases
    print("%d damaged inputs of a %d-file archive (raw and compressed): files listed / files "
          "extracted byte-identically" % (inputs, FILE_COUNT))
    for tool, (listed, good) in totals.items():
        print("  %-8s %6d / %6d" % (tool, listed, good))
    for what, counts in fewer:
        print("kelpa recovers fewer: %s: %s" % (what, ", ".join(
            "%s %d" % (t, c[1]) for t, c in counts.items())))
    best = max(totals["gnu tar"][1], totals["bsdtar"][1])
    if totals["kelpa"][1] < best:
        print("FAILED: kelpa recovers %d files, the better peer %d" % (totals["kelpa"][1], best))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
