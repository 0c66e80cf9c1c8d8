#!/usr/bin/env python3
"""Makes the inputs the stream-open tests recognise, with the real tools.

Usage: make_open_inputs.py OUTDIR

Writes OUTDIR/<format>.tar for GNU tar's gnu, oldgnu, v7, ustar and posix formats, bsdtar's
default, and Python's GNU, ustar and pax formats; the `compress` output of the ustar and gnu
archives and of a file that is no archive at -b 9 to 16 (<name>.b<bits>.Z); and empty.Z, what
`compress` makes of an empty file (the 3-byte header alone). Then OUTDIR/inputs.txt lists the
files made. Everything is deterministic: fixed times, owners and contents.
"""
import os
import random
import shutil
import subprocess
import sys
import tarfile

MTIME = 1623760496  # 2021-06-15 12:34:56 UTC


def make_tree(tree):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "dir"))
    rng = random.Random(7)
    words = [b"alpha ", b"beta ", b"gamma\n", b"delta "]
    files = {
        "dir/first.txt": b"".join(rng.choice(words) for _ in range(4000)),
        "second.bin": bytes(rng.getrandbits(8) for _ in range(3000)),
    }
    for name, data in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    for root, dirs, names in os.walk(tree):
        for n in dirs + names:
            os.utime(os.path.join(root, n), (MTIME, MTIME))


def gnu_tar(out, tree, fmt):
    subprocess.run(["tar", "-cf", out, "--format=" + fmt, "--sort=name", "--mtime=@%d" % MTIME,
                    "--owner=alice:1000", "--group=staff:50", "-C", tree, "."], check=True)


def bsdtar(out, tree):
    subprocess.run(["bsdtar", "-cf", out, "--uid", "1000", "--gid", "50", "-C", tree, "."],
                   check=True)


def python_tar(out, tree, fmt):
    with tarfile.open(out, "w", format=fmt) as t:
        for name in sorted(os.listdir(tree)):
            t.add(os.path.join(tree, name), arcname=name)


def compress(source, out, bits):
    # -f: write the output also where it is no smaller than the input.
    with open(out, "wb") as f:
        subprocess.run(["compress", "-f", "-c", "-b", str(bits), source], stdout=f, check=True)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    make_tree(tree)
    made = []
    for fmt in ("gnu", "oldgnu", "v7", "ustar", "posix"):
        gnu_tar(os.path.join(out, fmt + ".tar"), tree, fmt)
        made.append(fmt + ".tar")
    bsdtar(os.path.join(out, "bsdtar.tar"), tree)
    made.append("bsdtar.tar")
    for name, fmt in (("python-gnu", tarfile.GNU_FORMAT), ("python-ustar", tarfile.USTAR_FORMAT),
                      ("python-pax", tarfile.PAX_FORMAT)):
        python_tar(os.path.join(out, name + ".tar"), tree, fmt)
        made.append(name + ".tar")

    # No archive: text with enough repetition that the codes grow to the widest width.
    rng = random.Random(11)
    plain = os.path.join(out, "plain.txt")
    with open(plain, "wb") as f:
        f.write(b"".join(rng.choice([b"one ", b"two ", b"three\n", b"four "]) * rng.randint(1, 3)
                         for _ in range(60000)))
    made.append("plain.txt")
    for source in ("ustar.tar", "gnu.tar", "plain.txt"):
        for bits in range(9, 17):
            name = "%s.b%d.Z" % (source, bits)
            compress(os.path.join(out, source), os.path.join(out, name), bits)
            made.append(name)
    empty = os.path.join(out, "empty")
    open(empty, "wb").close()
    compress(empty, os.path.join(out, "empty.Z"), 16)
    made.append("empty.Z")

    with open(os.path.join(out, "inputs.txt"), "w") as f:
        f.write("\n".join(made) + "\n")


if __name__ == "__main__":
    main()
