#!/usr/bin/env python3
"""Lists small crafted archives, one per class of header reading, with kelpa-host, GNU tar, bsdtar
and Python's tarfile, and checks that kelpa-host lists the regular files the rule chosen for the
class names, and that the peers the rule follows list the same.

Each class is a few blocks of crafted bytes (the real tools do not write them), raw and as a
`.tar.Z` made with `compress`. A peer lists a regular file when its verbose listing shows it as
one ('-' first, not a hard link) or tarfile calls it isreg(); a peer that refuses the archive lists what it
listed before refusing. Exit statuses are not compared: all report damage in their own way.

Usage: compare_header_classes.py --program KELPA_HOST --work DIR [--verbose]
Exit status 0 when every class holds, 1 when not (each failure printed with FAILED), 77 when a
peer tool is missing.
"""
import argparse
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile

SKIPPED = 77
TIMEOUT = 60
MTIME = 1000000000


def header(name, size=0, typ=b"0", size_field=None, mtime_field=None, uid_field=None,
           magic=b"ustar\x0000", uname=b"", prefix=b"", good_sum=True, link=b""):
    block = bytearray(512)
    block[0:len(name)] = name[:100]
    block[100:108] = b"0000644\0"
    block[108:116] = uid_field if uid_field is not None else b"0001750\0"
    block[116:124] = b"0000062\0"
    block[124:136] = size_field if size_field is not None else b"%011o\0" % size
    block[136:148] = mtime_field if mtime_field is not None else b"%011o\0" % MTIME
    block[156:157] = typ
    block[157:157 + len(link)] = link
    block[257:265] = magic
    block[265:265 + len(uname)] = uname
    block[345:345 + len(prefix)] = prefix
    block[148:156] = b" " * 8
    total = sum(block) + (0 if good_sum else 1)
    block[148:156] = b"%06o\0 " % total
    return bytes(block)


def data(content):
    return content + b"\0" * (-len(content) % 512)


END = b"\0" * 1024
GNU = b"ustar  \0"


def file_entry(name, content=b"abc"):
    return header(name, len(content)) + data(content)


# (class, archive bytes, regular files kelpa lists, peers whose regular files must be the same)
def classes():
    long_name = b"q" * 300
    return [
        ("negative size is damage",
         file_entry(b"a") + header(b"n", size_field=b"\xff" * 12) + data(b"x") + file_entry(b"b")
         + END, ["a", "b"], ["gnu"]),
        ("size of 2^63 is damage",
         file_entry(b"a") + header(b"n", size_field=b"\x80\0\0\0\x80" + b"\0" * 7) + data(b"x")
         + file_entry(b"b") + END, ["a", "b"], ["gnu"]),
        ("NUL-led size reads 0",
         header(b"a", size_field=b"\0" * 8 + b"0016") + file_entry(b"b") + END, ["a", "b"],
         ["gnu", "bsd", "py"]),
        ("links, devices, folders and FIFOs carry no data",
         file_entry(b"a") + header(b"h", 3, b"1", link=b"a") + header(b"s", 3, b"2", link=b"a")
         + header(b"c", 512, b"3")
         + header(b"d/", 512, b"5") + header(b"p", 512, b"6") + file_entry(b"b") + END,
         ["a", "b"], ["bsd", "py"]),
        ("GNU dumpdir carries its data",
         header(b"dd", 5, b"D", magic=GNU) + data(b"Yabc\0") + file_entry(b"b") + END, ["b"],
         ["gnu", "bsd", "py"]),
        ("contiguous file is a regular file",
         header(b"c", 3, b"7") + data(b"abc") + END, ["c"], ["bsd", "py"]),
        ("regular file named ././@LongLink is a file",
         file_entry(b"././@LongLink") + file_entry(b"b") + END, ["././@LongLink", "b"],
         ["gnu", "bsd", "py"]),
        ("lone K block failing its checksum is no archive",
         header(b"././@LongLink", 3, b"K", good_sum=False), [], ["gnu", "bsd", "py"]),
        ("header after a long name is checked",
         header(b"././@LongLink", 301, b"L", magic=GNU) + data(long_name + b"\0")
         + header(b"r", 3, magic=GNU, good_sum=False) + data(b"abc") + file_entry(b"b") + END,
         ["b"], ["gnu"]),
        ("long name ending in / is a folder",
         header(b"././@LongLink", 22, b"L", magic=GNU) + data(b"n" * 20 + b"/\0")
         + header(b"x", 0, magic=GNU) + file_entry(b"b") + END, ["b"], ["gnu", "bsd"]),
        ("long name record smaller than its name keeps the blocks' text",
         header(b"././@LongLink", 10, b"L", magic=GNU) + data(long_name + b"\0")
         + header(b"x", 3, magic=GNU) + data(b"abc") + END, [long_name.decode()],
         ["gnu", "py"]),
        ("long name record of size 0 is an empty name",
         header(b"././@LongLink", 0, b"L", magic=GNU) + header(b"x", 3, magic=GNU)
         + data(b"abc") + file_entry(b"b") + END, ["b"], ["gnu", "bsd"]),
        ("ustar name of 256 characters is whole",
         header(b"n" * 100, 3, prefix=b"p" * 155) + data(b"abc") + END,
         ["p" * 155 + "/" + "n" * 100], ["gnu", "bsd", "py"]),
    ]


def run(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout.decode("utf-8", "surrogateescape")


def verbose_entries(output, fields):
    """Each line of a verbose listing whose name follows `fields` columns: (its type letter, its
    columns with the name last); a name that is empty is ''."""
    entries = []
    for line in output.splitlines():
        columns = line.split(None, fields)
        if len(columns) >= fields:
            entries.append((line[:1], columns + [""] * (fields + 1 - len(columns))))
    return entries


def verbose_regular(output, fields):
    if output is None:
        return None
    # bsdtar shows a hard link as '-' with "link to" after its name.
    return [columns[fields] for kind, columns in verbose_entries(output, fields)
            if kind == "-" and columns[fields] and " link to " not in columns[fields]]


def tarfile_regular(path):
    names = []
    try:
        with tarfile.open(path, "r:") as archive:
            for member in archive:
                if member.isreg():
                    names.append(member.name)
    except (tarfile.TarError, ValueError, OverflowError):
        pass
    return names


def kelpa_regular(program, path):
    output = run([program, "list", "--json", path])
    if output is None:
        return None
    try:
        return [entry["name"] for entry in json.loads(output)["entries"]]
    except (ValueError, KeyError):
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    for tool in ("tar", "bsdtar", "compress"):
        if shutil.which(tool) is None:
            print("%s is missing: skipped" % tool)
            return SKIPPED
    os.makedirs(args.work, exist_ok=True)
    failures = 0
    for number, (what, archive, wanted, agreeing) in enumerate(classes()):
        raw = os.path.join(args.work, "class%02d.tar" % number)
        with open(raw, "wb") as out:
            out.write(archive)
        with open(raw + ".Z", "wb") as out:
            out.write(subprocess.run(["compress", "-c", raw], stdout=subprocess.PIPE,
                                     check=False).stdout)
        peers = {"gnu": verbose_regular(run(["tar", "-tvf", raw]), 5),
                 "bsd": verbose_regular(run(["bsdtar", "-tvf", raw]), 8),
                 "py": tarfile_regular(raw)}
        for peer in agreeing:
            if peers[peer] != wanted:
                print("FAILED: %s: %s lists %r, the rule %r" % (what, peer, peers[peer], wanted))
                failures += 1
        for path in (raw, raw + ".Z"):
            # A compressed input that is no archive is one file; only raw refusals count there.
            got = kelpa_regular(args.program, path)
            if path.endswith(".Z") and not wanted:
                continue
            if got != wanted:
                print("FAILED: %s: kelpa-host lists %r from %s, the rule %r"
                      % (what, got, os.path.basename(path), wanted))
                failures += 1
        if args.verbose:
            print("%s: %r; peers %r" % (what, wanted, peers))
    print("%d classes, %d failures" % (len(classes()), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
