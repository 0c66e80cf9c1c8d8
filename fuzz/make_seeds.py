#!/usr/bin/env python3
"""Makes the fuzz seeds: small real archives of every kind, each behind a control header.

Usage: make_seeds.py SESSION_OUTDIR DECODER_OUTDIR

Archives come from GNU tar (gnu, oldgnu, ustar, v7, posix), bsdtar and Python's tarfile, raw
and compressed with compress at 9, 12 and 16 bits (block mode and not), plus a compressed file
that is no archive; GNU tar's sparse forms (old GNU with extension headers, pax 0.0, 0.1 and
1.0) with a GNU long name of exactly 512 characters and a long link target, tarfile archives
with a global pax header and with per-entry pax records, and an archive of more entries than
the entry table first holds. Each is written behind a header of zero control bytes (the
ordinary host), and the first few also behind headers that turn on one unusual host behaviour
each, so the fuzzer starts from every path. The decoder's seeds are the compressed ones and compress's
output at every width from 9 to 16 bits, each with a script of reads and seeks (see
decoder_fuzz.cpp). Deterministic (fixed times, owners and contents) but for the process number
that GNU tar puts into the names in its pax 0.1 and 1.0 sparse headers.
"""
import io
import os
import struct
import shutil
import subprocess
import sys
import tarfile

CONTROL_SIZE = 48
MTIME = 1623760496
LONG_NAME = "a-directory-name-that-is-long/" * 3 + "file.txt"  # 98 + ... over 100: prefix
GNU_LONG_NAME = ("n" * 40 + "/") * 7 + "end.bin"               # over 255: GNU long name


def tree(root):
    shutil.rmtree(root, ignore_errors=True)
    files = {"a.txt": b"alpha beta\n" * 3, "d/b.bin": bytes(range(256)) * 3, "empty": b"",
             LONG_NAME: b"long\n"}
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.symlink("a.txt", os.path.join(root, "link"))
    for base, dirs, names in os.walk(root):
        for name in dirs + names:
            os.utime(os.path.join(base, name), (MTIME, MTIME), follow_symlinks=False)
    os.utime(root, (MTIME, MTIME))


def sparse_tree(root):
    """A sparse file (two data blocks in 64 KiB of holes), one of more data parts than an old
    GNU header holds (extension headers), a name of exactly 512 characters after the "./" GNU
    tar puts first, so its long-name record fills its block, and a link target of 150
    characters (a GNU long-link record, a pax linkpath)."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    with open(os.path.join(root, "holes.bin"), "wb") as f:
        f.truncate(64 << 10)
        f.write(b"start" * 100)
        f.seek(48 << 10)
        f.write(b"later" * 100)
    with open(os.path.join(root, "many-parts.bin"), "wb") as f:
        for part in range(7):
            f.seek(part * 8192)
            f.write(b"part%d" % part)
        f.truncate(7 * 8192)
    os.symlink("t" * 150, os.path.join(root, "long-link"))
    exact = os.path.join(root, "e" * 200, "g" * 200, "f" * (512 - 2 - 402))
    os.makedirs(os.path.dirname(exact))
    with open(exact, "wb") as f:
        f.write(b"exactly 512\n")
    for base, dirs, names in os.walk(root):
        for name in dirs + names:
            os.utime(os.path.join(base, name), (MTIME, MTIME), follow_symlinks=False)
    os.utime(root, (MTIME, MTIME))


def fixed_pax(form):
    """pax headers without the access and change times, which differ from run to run."""
    return ["--pax-option=delete=atime,delete=ctime"] if form == "posix" else []


def gnu_tar_sparse(root, form, version=None):
    version = ["--sparse-version=" + version] if version else []
    return run(["tar", "--format=" + form, "-S", *version, "--owner=alice:1000",
                "--group=staff:50", "--sort=name", "--blocking-factor=1", *fixed_pax(form),
                "-cf", "-", "."], cwd=root)


def python_pax_global():
    out = io.BytesIO()
    records = {"uname": "an-owner-name-longer-than-thirty-one-characters", "comment": "seed"}
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT,
                      pax_headers=records) as archive:
        info = tarfile.TarInfo("g.txt")
        info.size, info.mtime = 7, MTIME
        archive.addfile(info, io.BytesIO(b"global\n"))
    return out.getvalue()


def python_pax_entries():
    """Per-entry pax records: an owner id past the octal field, a fractional time, and names
    and owners outside ASCII, one past 16 bits."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, data, owner in (("caf\u00e9.txt", b"pax\n", "bob"),
                                  ("big-owner", b"y" * 700, "bob"),
                                  ("smile-\U0001F600.txt", b"pair\n", "b\U0001F600b")):
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.uid = len(data), MTIME + 0.5, 1 << 24
            info.uname, info.gname = owner, "users"
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def many_entries(root):
    """More entries than the entry table first holds, so that it grows."""
    os.makedirs(root)
    for i in range(70):
        path = os.path.join(root, "e%02d" % i)
        open(path, "wb").close()
        os.utime(path, (MTIME, MTIME))
    os.utime(root, (MTIME, MTIME))
    archive = gnu_tar(root, "gnu")
    shutil.rmtree(root)
    return archive


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.PIPE).stdout


def gnu_tar(root, form):
    return run(["tar", "--format=" + form, "--owner=alice:1000", "--group=staff:50",
                "--sort=name", "--blocking-factor=1", *fixed_pax(form), "-cf", "-", "."],
               cwd=root)


def python_tar(form, long_name):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=form) as archive:
        for name, data in (("p.txt", b"python\n"), (long_name, b"x" * 600)):
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.uname, info.gname = len(data), MTIME, "bob", "users"
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def compress(data, bits, block_mode=True):
    args = ["compress", "-c", "-f", "-b", str(bits)] + ([] if block_mode else ["-C"])
    return subprocess.run(args, input=data, check=True, stdout=subprocess.PIPE).stdout


def header(**fields):
    """A control header; fields by byte offset name (see fuzz_controls.h)."""
    offsets = {"charset": 1, "name": 2, "host": 3, "restore": 14, "extract": 15, "write": 40,
               "cancel": 42, "entry_breaks": 10}
    control = bytearray(CONTROL_SIZE)
    for key, value in fields.items():
        control[offsets[key]] = value
    return bytes(control)


VARIANTS = [
    header(charset=1), header(charset=3, name=0x08), header(name=0x10), header(host=0x01),
    header(host=0x04), header(entry_breaks=0x55, restore=0x13), header(restore=0x03),
    header(extract=0x06, write=100), header(cancel=2),
]


# Decoder scripts, 3 bytes a step (see StepsFromBytes): op, then a 16-bit argument.
READ, NEW_CALL, MOVE_HOST, SWAP = 4, 1, 2, 3


def step(op, arg=0):
    return struct.pack("<BH", op, arg)


def seek(pick, delta_units, block_shift=0):
    return struct.pack("<BH", block_shift << 6, (pick << 8) | delta_units)


# Each script with the control bytes it is tried under: 0 the ordinary host, 8 failing tells,
# 3 reads of at most 4 bytes; 0x10 and 0x20 short strings kept in entries soon after the table
# fills, with 0x40 positions checked after every read and 0x80 a filled heap.
DECODER_SCRIPTS = [
    (b"", (0, 0x10, 0xE0)),  # read through in whole blocks
    (step(READ, 512) * 6 + seek(1, 0) + step(READ, 512) + seek(0, 7) + step(READ, 8192) * 4,
     (0, 8)),
    (step(READ, 1) + step(READ, 8191) + step(NEW_CALL) + step(READ, 700) + step(SWAP) +
     step(READ, 4096) + step(MOVE_HOST, 5) + seek(2, 3, 1) + step(READ, 2048) * 3,
     (0, 3, 0x13)),
]


def decoder_seeds(archives, out):
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"line %d of a compressible text, some noise %x\n" % (i, i * 7919 % 65521)
                    for i in range(300))
    files = {"text.b%d.Z" % bits: compress(text, bits) for bits in range(9, 17)}
    files["text.plain.Z"] = compress(text, 16, block_mode=False)
    files.update({name: data for name, data in archives.items() if name.endswith(".Z")})
    for name, data in files.items():
        assert len(data) <= 0xFFFF
        for i, (script, controls) in enumerate(DECODER_SCRIPTS):
            for control in controls:
                path = os.path.join(out, "%s.script%d.control%d" % (name, i, control))
                with open(path, "wb") as f:
                    f.write(struct.pack("<BH", control, len(data)) + data + script)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    work = os.path.join(out, "tree")
    tree(work)
    archives = {form: gnu_tar(work, form) for form in ("gnu", "oldgnu", "ustar", "v7", "posix")}
    archives["bsdtar"] = run(["bsdtar", "--format=ustar", "-b", "1", "-cf", "-", "."], cwd=work)
    archives["python-gnu"] = python_tar(tarfile.GNU_FORMAT, GNU_LONG_NAME)
    archives["python-pax"] = python_tar(tarfile.PAX_FORMAT, GNU_LONG_NAME)
    archives["python-pax-global"] = python_pax_global()
    archives["python-pax-entries"] = python_pax_entries()
    archives["many-entries"] = many_entries(os.path.join(out, "many-tree"))
    archives["many-entries.b16.Z"] = compress(archives["many-entries"], 16)
    sparse = os.path.join(out, "sparse-tree")
    sparse_tree(sparse)
    archives["gnu-sparse"] = gnu_tar_sparse(sparse, "gnu")
    for version in ("0.0", "0.1", "1.0"):
        archives["posix-sparse-" + version] = gnu_tar_sparse(sparse, "posix", version)
    shutil.rmtree(sparse)
    archives["posix-sparse-1.0.b16.Z"] = compress(archives["posix-sparse-1.0"], 16)
    for bits in (9, 12, 16):
        archives["gnu.b%d.Z" % bits] = compress(archives["gnu"], bits)
    archives["ustar.plain.Z"] = compress(archives["ustar"], 12, block_mode=False)
    archives["text.Z"] = compress(b"not an archive, just text\n" * 40, 16)
    shutil.rmtree(work)
    for name, data in archives.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(CONTROL_SIZE) + data)
    for i, control in enumerate(VARIANTS):
        for name in ("ustar", "gnu.b12.Z", "text.Z", "gnu-sparse"):
            with open(os.path.join(out, "%s.variant%d" % (name, i)), "wb") as f:
                f.write(control + archives[name])
    decoder_seeds(archives, sys.argv[2])


if __name__ == "__main__":
    main()
