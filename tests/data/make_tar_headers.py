#!/usr/bin/env python3
"""Makes the header fixtures of the TAR header tests with the real tools.

Usage: make_tar_headers.py [OUTDIR]   (default: tar_headers/ beside this script)

Writes one small archive per tool and format (GNU tar gnu, oldgnu, ustar, v7 and posix; bsdtar's
default and ustar formats; Python tarfile GNU and USTAR), each with NAME.expect: what the tool
itself lists, one header per line, tab-separated: name, type flag, size, mtime, uid, gid, uname,
gname. GNU tar's archives are described by GNU tar's own verbose listing; bsdtar's listing shows
no seconds, so its archives and tarfile's own are described by tarfile.

Three more archives hold single headers that tarfile writes and that are awkward to make from
files: python_gnu_huge.tar (a base-256 size above 8 GiB and a base-256 mtime; header only, no
data), python_gnu_link_target.tar (a symbolic link whose long target and long name make a
'K' record followed by an 'L' record) and python_pax_huge.tar (a size above 8 GiB, a name that
is not ASCII, an owner name longer than the header holds and an mtime with a fraction, all in
one pax record block; header only). Their .expect files list what tarfile was given.

Everything is deterministic: fixed times, owners and contents, names in sorted order.
"""
import datetime
import io
import os
import subprocess
import sys
import tarfile
import tempfile

MTIME = 1000000000  # 2001-09-09 01:46:40 UTC
OWNER, UID, GROUP, GID = "alice", 1000, "staff", 50
PREFIXED = "deep/" + "a" * 90 + "/" + "b" * 50 + ".txt"  # 150: needs the ustar prefix
VERY_LONG = ("x" * 60 + "/") * 5 + "end.bin"             # 312: only a GNU long name holds it
NAME_256 = "p" * 155 + "/" + "n" * 100                   # fills prefix and name: 256, whole
LONG_OWNER = "an-owner-name-longer-than-thirty-one-characters"  # only a pax record holds it

GNU_TAR = ["tar", "--sort=name", "--owner=%s:%d" % (OWNER, UID), "--group=%s:%d" % (GROUP, GID),
           "--mtime=@%d" % MTIME, "--blocking-factor=1", "--no-recursion"]
BSDTAR = ["bsdtar", "--uid", str(UID), "--gid", str(GID), "--uname", OWNER, "--gname", GROUP,
          "-b", "1", "-n"]


def make_tree(root, with_prefixed, with_very_long):
    files = {"dir/empty": b"", "dir/hello.txt": b"hello world\n",
             "dir/data.bin": bytes((i * 7) & 0xFF for i in range(1000))}
    if with_prefixed:
        files[PREFIXED] = b"prefixed\n"
    if with_very_long:
        files[VERY_LONG] = b"very long\n"
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    os.link(os.path.join(root, "dir/hello.txt"), os.path.join(root, "dir/hard"))
    os.symlink("hello.txt", os.path.join(root, "dir/link"))
    names = []
    for folder, dirs, entries in os.walk(root):
        for entry in dirs + entries:
            path = os.path.join(folder, entry)
            os.utime(path, (MTIME, MTIME), follow_symlinks=False)
            names.append(os.path.relpath(path, root))
    os.utime(root, (MTIME, MTIME))
    return sorted(names)


GNU_TYPES = {"-": "0", "h": "1", "l": "2", "d": "5"}


def gnu_listing(archive):
    """GNU tar's own verbose listing, once with numbers and once with names."""
    def run(*extra):
        env = dict(os.environ, TZ="UTC", LC_ALL="C")
        out = subprocess.run(["tar", "--list", "--verbose", "--full-time", *extra, "-f", archive],
                             check=True, capture_output=True, text=True, env=env).stdout
        return [line.split(None, 5) for line in out.splitlines()]
    rows = []
    for numeric, named in zip(run("--numeric-owner"), run()):
        perms, ids, size, day, time, rest = numeric
        name = rest.split(" -> ")[0].split(" link to ")[0]
        uid, gid = ids.split("/")
        uname, gname = named[1].split("/")
        when = datetime.datetime.strptime(day + " " + time, "%Y-%m-%d %H:%M:%S")
        mtime = int(when.replace(tzinfo=datetime.timezone.utc).timestamp())
        rows.append([name, GNU_TYPES[perms[0]], size, str(mtime), uid, gid, uname, gname])
    return rows


def tarfile_listing(archive):
    with tarfile.open(archive) as tar:
        return [info_row(m) for m in tar.getmembers()]


def info_row(m):
    name = m.name + "/" if m.isdir() and not m.name.endswith("/") else m.name
    return [name, m.type.decode(), str(m.size), str(m.mtime), str(m.uid), str(m.gid), m.uname,
            m.gname]


def write_expect(archive, rows):
    with open(archive[:-len(".tar")] + ".expect", "w") as out:
        for row in rows:
            out.write("\t".join(row) + "\n")


def gnu_fixtures(out, work):
    plans = {"gnu": (True, True), "oldgnu": (True, True), "ustar": (True, False),
             "posix": (True, False), "v7": (False, False)}
    for fmt, (prefixed, very_long) in plans.items():
        root = os.path.join(work, "gnu-" + fmt)
        names = make_tree(root, prefixed, very_long)
        archive = os.path.join(out, "gnutar_%s.tar" % fmt)
        # Without access and change times (and with a fixed header name) the posix format's
        # extended headers are the same on every run.
        pax = ["--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime"]
        options = ["--format=" + fmt] + (pax if fmt == "posix" else [])
        subprocess.run(GNU_TAR + options + ["-C", root, "-cf", archive, *names], check=True)
        write_expect(archive, gnu_listing(archive))


def bsdtar_fixtures(out, work):
    for fmt in ["default", "ustar"]:
        root = os.path.join(work, "bsd-" + fmt)
        names = make_tree(root, True, False)
        archive = os.path.join(out, "bsdtar_%s.tar" % fmt)
        options = [] if fmt == "default" else ["--format", fmt]
        subprocess.run(BSDTAR + options + ["-C", root, "-cf", archive, *names], check=True)
        write_expect(archive, tarfile_listing(archive))


def entry(name, kind=tarfile.REGTYPE, data=b"", mtime=MTIME, linkname=""):
    info = tarfile.TarInfo(name)
    info.type, info.size, info.mtime, info.linkname = kind, len(data), mtime, linkname
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.uid, info.gid, info.uname, info.gname = UID, GID, OWNER, GROUP
    return info, data


def python_fixtures(out):
    common = [entry("top.txt", data=b"top\n"), entry("sub", tarfile.DIRTYPE),
              entry("sub/inner.txt", data=b"x" * 700, mtime=MTIME + 1),
              entry(PREFIXED, data=b"prefixed\n"), entry("sub/link", tarfile.SYMTYPE,
                                                         linkname="inner.txt")]
    plans = {"gnu": (tarfile.GNU_FORMAT, [entry(VERY_LONG, data=b"long\n")]),
             "ustar": (tarfile.USTAR_FORMAT, [entry(NAME_256, data=b"cut\n")])}
    for fmt, (code, extra) in plans.items():
        archive = os.path.join(out, "python_%s.tar" % fmt)
        with tarfile.open(archive, "w", format=code) as tar:
            for info, data in common + extra:
                tar.addfile(info, io.BytesIO(data))
        write_expect(archive, tarfile_listing(archive))


def python_single_headers(out):
    huge, _ = entry("huge.bin", mtime=2 ** 33 + 5)
    huge.size = 9 * 2 ** 30 + 5
    link, _ = entry("l" * 120, tarfile.SYMTYPE, linkname="t" * 130)
    pax_huge, _ = entry("huge/" + "\u00e9" * 150 + "/past-eight-gib.bin", mtime=MTIME + 0.75)
    pax_huge.size, pax_huge.uname = 9 * 2 ** 30 + 12345, LONG_OWNER
    plans = [("python_gnu_huge.tar", huge, tarfile.GNU_FORMAT),
             ("python_gnu_link_target.tar", link, tarfile.GNU_FORMAT),
             ("python_pax_huge.tar", pax_huge, tarfile.PAX_FORMAT)]
    for name, info, fmt in plans:
        archive = os.path.join(out, name)
        with open(archive, "wb") as tar:
            tar.write(info.tobuf(fmt, "utf-8", "surrogateescape"))
            tar.write(bytes(1024))
        write_expect(archive, [info_row(info)])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "tar_headers")
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        gnu_fixtures(out, work)
        bsdtar_fixtures(out, work)
    python_fixtures(out)
    python_single_headers(out)


if __name__ == "__main__":
    main()
