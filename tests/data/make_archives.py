#!/usr/bin/env python3
"""Makes the archives the end-to-end tests list and extract, with the real tools.

Usage: make_archives.py OUTDIR

Writes OUTDIR/tree and the other trees (the files that were archived; sparse files made with
holes, so that even the one past 8 GiB costs no disk), one archive per tool and format, their
`compress` outputs at -b 10, 12 and 16, and for each archive NAME a NAME.entries file: one line
per regular file, in archive order, tab-separated: name, size, mtime, owner text, group text and
the path of the original under tree/. Owner and group are the texts a reader takes from the
header: user and group names in a ustar archive, the raw uid and gid field texts otherwise.
Everything is deterministic: fixed times, owners and contents.
"""
import os
import random
import shutil
import subprocess
import sys
import tarfile

MTIME = 1623760496  # 2021-06-15 12:34:56 UTC
OWNER, UID, GROUP, GID = "alice", 1000, "staff", 50
LONG_DIR = "a-directory-name-that-is-long/" * 4            # 120 characters
LONG_NAME = LONG_DIR + "with-a-file-at-the-end.txt"        # 146: prefix needed in ustar
VERY_LONG_NAME = ("x" * 60 + "/") * 5 + "file-beyond-255.bin"  # 324: GNU long name only
LONG_OWNER = "an-owner-name-longer-than-thirty-one-characters"  # only a pax record holds it
NON_ASCII_NAME = "na\u00efve-caf\u00e9/\u00fcnic\u00f6de-\u00f1ame-\u20ac.txt"


def exact_name(length):
    """A path of exactly `length` characters (after the "./" the archives add), in folders of
    at most 200 characters: a GNU long name of 512 * k characters fills its blocks exactly."""
    parts, left = [], length - 2
    while left > 201:
        parts.append(chr(ord("a") + len(parts)) * 200)
        left -= 201
    parts.append("f" * left)
    return "/".join(parts)


SPARSE_SIZE = 3 << 20
SPARSE_PIECES = [(0, 4096), ((1 << 20) + 100, 10000), (SPARSE_SIZE - 7, 7)]
HUGE_SIZE = (9 << 30) + 12345  # past the 8 GiB that a header's octal size field holds


def content(seed, size):
    rng = random.Random(seed)
    text = b"".join(rng.choice([b"alpha ", b"beta ", b"gamma\n", b"delta "]) for _ in range(size // 5 + 1))
    noise = bytes(rng.getrandbits(8) for _ in range(size // 3))
    return (text[: size // 2] + noise + text)[:size]


def write(tree, name, data):
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(tree, with_very_long):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    files = {
        "d/f": content(1, 1000),
        "empty.txt": b"",
        "exactly-8192.bin": content(2, 8192),
        "twenty-thousand.bin": content(3, 20000),
        "big.bin": content(4, 150000),
        LONG_NAME: content(5, 700),
        "sub/dir/nested.txt": b"nested\n",
    }
    if with_very_long:
        files[VERY_LONG_NAME] = content(6, 3000)
    for name, data in files.items():
        write(tree, name, data)
    os.makedirs(os.path.join(tree, "emptydir"))
    os.symlink("d/f", os.path.join(tree, "link-to-f"))
    os.link(os.path.join(tree, "d/f"), os.path.join(tree, "hard-to-f"))
    for root, dirs, names in os.walk(tree):
        for n in dirs + names:
            os.utime(os.path.join(root, n), (MTIME, MTIME), follow_symlinks=False)
    os.utime(tree, (MTIME, MTIME))


def write_sparse(tree, name, size, pieces, seed):
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)  # holes cost no disk
        for i, (offset, length) in enumerate(pieces):
            f.seek(offset)
            f.write(content(seed + i, length))


def make_modern_tree(tree):
    """What today's tools write pax records, long names and sparse maps for."""
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    files = {
        "small.txt": b"small\n",
        NON_ASCII_NAME: content(7, 1500),
        VERY_LONG_NAME: content(6, 3000),
        exact_name(512): content(8, 512),
        exact_name(1024): content(9, 100),
        "after-the-sparse-files.txt": content(10, 2000),
    }
    for name, data in files.items():
        write(tree, name, data)
    write_sparse(tree, "sparse/pieces.bin", SPARSE_SIZE, SPARSE_PIECES, 20)
    write_sparse(tree, "sparse/all-hole.bin", 1 << 20, [], 30)
    os.makedirs(os.path.join(tree, "emptydir"))
    os.symlink(VERY_LONG_NAME, os.path.join(tree, "link-with-a-long-target"))
    set_times(tree)


def make_huge_tree(tree):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    write_sparse(tree, "huge.bin", HUGE_SIZE, [(0, 5000), (HUGE_SIZE - 3000, 3000)], 40)
    write(tree, "after-huge.txt", content(11, 700))
    set_times(tree)


def set_times(tree):
    for root, dirs, names in os.walk(tree):
        for n in dirs + names:
            os.utime(os.path.join(root, n), (MTIME, MTIME), follow_symlinks=False)
    os.utime(tree, (MTIME, MTIME))


def make_many(tree, count):
    shutil.rmtree(tree, ignore_errors=True)
    for i in range(count):
        write(tree, "many/%02d/file-%05d.txt" % (i // 100, i), ("file %d\n" % i).encode() * (1 + i % 7))
    for root, dirs, names in os.walk(tree):
        for n in dirs + names:
            os.utime(os.path.join(root, n), (MTIME, MTIME))


GNU_TAR_COMMON = ["--sort=name", "--mtime=@%d" % MTIME, "--owner=%s:%d" % (OWNER, UID),
                  "--group=%s:%d" % (GROUP, GID), "--numeric-owner"]


def gnu_tar(out, tree, fmt, extra=()):
    # --numeric-owner would drop the names; ustar archives should carry them.
    common = [a for a in GNU_TAR_COMMON if a != "--numeric-owner"]
    subprocess.run(["tar", "-cf", out, "--format=" + fmt, *common, *extra, "-C", tree, "."],
                   check=True)


def gnu_tar_sparse(out, tree, fmt, version=None, owner=OWNER):
    common = [a for a in GNU_TAR_COMMON if not a.startswith("--owner") and
              a != "--numeric-owner"] + ["--owner=%s:%d" % (owner, UID)]
    version = ["--sparse-version=" + version] if version else []
    subprocess.run(["tar", "-cf", out, "--format=" + fmt, "-S", *version, *common, "-C", tree,
                    "."], check=True)


def bsdtar(out, tree, fmt=None, owner=OWNER):
    fmt = ["--format", fmt] if fmt else []
    subprocess.run(["bsdtar", "-cf", out, *fmt, "--uid", str(UID), "--gid", str(GID), "--uname",
                    owner, "--gname", GROUP, "-C", tree, "."], check=True)


def python_tar(out, tree, fmt, owner=OWNER, global_records=None):
    def fix(info):
        info.uid, info.gid, info.uname, info.gname, info.mtime = UID, GID, owner, GROUP, MTIME
        return info

    with tarfile.open(out, "w", format=fmt, pax_headers=global_records) as t:
        for root, dirs, names in os.walk(tree):
            dirs.sort()
            for n in sorted(dirs + names):
                path = os.path.join(root, n)
                t.add(path, arcname=os.path.relpath(path, tree), recursive=False, filter=fix)


def text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def real_header(raw, offset):
    """The entry's own header: past the long-name and pax record headers that precede it."""
    while raw[offset + 156:offset + 157] in (b"x", b"g", b"L", b"K"):
        size = tarfile.nti(raw[offset + 124:offset + 136])
        offset += 512 + (size + 511) // 512 * 512
    return raw[offset:offset + 512]


def entries(archive, tree_name):
    with open(archive, "rb") as f:
        raw = f.read()
    ustar = raw[257:263] == b"ustar\0"
    lines = []
    with tarfile.open(archive) as t:
        for m in t.getmembers():
            if not m.isreg() or m.type not in (tarfile.REGTYPE, tarfile.AREGTYPE,
                                               tarfile.GNUTYPE_SPARSE):
                continue
            header = real_header(raw, m.offset)
            pax = m.pax_headers
            if ustar:
                owner, group = text(header[265:297])[:31], text(header[297:329])[:31]
                # pax owner and group names replace the header's, uncut.
                owner, group = pax.get("uname", owner), pax.get("gname", group)
            else:
                owner, group = text(header[108:116]), text(header[116:124])
            name = m.name
            # Without a pax path, a ustar header's own name and prefix stand, cut at 255.
            if ustar and "path" not in pax and "GNU.sparse.name" not in pax:
                prefix = text(header[345:500])
                plain = text(header[0:100])
                name = (prefix + "/" + plain if prefix else plain)[:255]
            source = os.path.normpath(m.name)
            lines.append("\t".join([name, str(m.size), str(int(m.mtime)), owner, group,
                                    tree_name + "/" + source]))
    # Every regular file, with its name and size, as GNU tar and bsdtar list it themselves.
    for tool_files in (gnu_tar_files(archive), bsdtar_files(archive)):
        for line in lines:
            name, size = line.split("\t")[:2]
            assert (name, int(size)) in tool_files, (archive, name, size)
    return lines


def listing(command):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run(command, check=True, capture_output=True, env=env,
                          text=True).stdout.splitlines()


def gnu_tar_files(archive):
    files = set()
    for line in listing(["tar", "--quoting-style=literal", "--numeric-owner", "-tvf", archive]):
        perm, _, size, _, _, name = line.split(None, 5)
        if perm.startswith("-"):
            files.add((name, int(size)))
    return files


def bsdtar_files(archive):
    files = set()
    for line in listing(["bsdtar", "-tvf", archive]):
        fields = line.split(None, 8)
        if fields[0].startswith("-"):
            files.add((fields[8], int(fields[4])))
    return files


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    tree, short_tree, many, modern, huge = (
        os.path.join(out, n) for n in ("tree", "short-tree", "many-tree", "modern-tree",
                                       "huge-tree"))
    make_tree(tree, with_very_long=True)
    make_tree(short_tree, with_very_long=False)
    make_many(many, 3000)
    make_modern_tree(modern)
    make_huge_tree(huge)
    archives = {
        "gnu": (lambda o: gnu_tar(o, tree, "gnu"), "tree"),
        "oldgnu": (lambda o: gnu_tar(o, tree, "oldgnu"), "tree"),
        "ustar": (lambda o: gnu_tar(o, short_tree, "ustar"), "short-tree"),
        "posix": (lambda o: gnu_tar(o, short_tree, "posix",
                                    ["--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,"
                                     "delete=ctime"]), "short-tree"),
        "bsdtar": (lambda o: bsdtar(o, short_tree), "short-tree"),
        "python-gnu": (lambda o: python_tar(o, tree, tarfile.GNU_FORMAT), "tree"),
        "python-ustar": (lambda o: python_tar(o, short_tree, tarfile.USTAR_FORMAT), "short-tree"),
        "many": (lambda o: gnu_tar(o, many, "gnu"), "many-tree"),
        "bsdtar-ustar": (lambda o: bsdtar(o, short_tree, "ustar"), "short-tree"),
        # Long names of every kind, names that are not ASCII, long owner names, sparse files.
        "modern-gnu": (lambda o: gnu_tar_sparse(o, modern, "gnu"), "modern-tree"),
        "modern-oldgnu": (lambda o: gnu_tar_sparse(o, modern, "oldgnu"), "modern-tree"),
        "modern-posix-0.0": (lambda o: gnu_tar_sparse(o, modern, "posix", "0.0", LONG_OWNER),
                             "modern-tree"),
        "modern-posix-0.1": (lambda o: gnu_tar_sparse(o, modern, "posix", "0.1", LONG_OWNER),
                             "modern-tree"),
        "modern-posix-1.0": (lambda o: gnu_tar_sparse(o, modern, "posix", "1.0", LONG_OWNER),
                             "modern-tree"),
        "modern-bsdtar": (lambda o: bsdtar(o, modern, owner=LONG_OWNER), "modern-tree"),
        "modern-bsdtar-pax": (lambda o: bsdtar(o, modern, "pax", LONG_OWNER), "modern-tree"),
        "modern-python-pax": (lambda o: python_tar(o, modern, tarfile.PAX_FORMAT, LONG_OWNER),
                              "modern-tree"),
        "modern-python-gnu": (lambda o: python_tar(o, modern, tarfile.GNU_FORMAT), "modern-tree"),
        # A sparse file past 8 GiB: listed with its size; too big to extract whole in a test.
        # A global ('g') header first, whose owner name holds for every entry after it, as GNU tar
        # and tarfile read it (bsdtar passes global headers over), among other keys.
        "global-posix": (lambda o: gnu_tar(o, modern, "posix", [
            "--pax-option=uname=%s,comment=made-for-the-tests" % LONG_OWNER]), "modern-tree"),
        "global-python-pax": (lambda o: python_tar(o, modern, tarfile.PAX_FORMAT, global_records={
            "uname": LONG_OWNER, "comment": "made for the tests"}), "modern-tree"),
        "huge-posix": (lambda o: gnu_tar_sparse(o, huge, "posix"), "huge-tree"),
        "huge-gnu": (lambda o: gnu_tar_sparse(o, huge, "gnu"), "huge-tree"),
    }
    index = []
    for name, (make, tree_name) in archives.items():
        path = os.path.join(out, name + ".tar")
        make(path)
        with open(os.path.join(out, name + ".entries"), "w") as f:
            f.write("\n".join(entries(path, tree_name)) + "\n")
        index.append(name)
        for bits in (10, 12, 16):
            with open(path + ".b%d.Z" % bits, "wb") as f:
                subprocess.run(["compress", "-b", str(bits), "-c", path], stdout=f, check=True)
    with open(os.path.join(out, "archives.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
