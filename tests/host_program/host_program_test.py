#!/usr/bin/env python3
"""Runs kelpa-host as a user would, on archives made here with GNU tar, `compress` and Python's
tarfile, and checks what the user sees: the listing against GNU tar's own, the files written,
the messages and the exit status.

Usage: host_program_test.py --program PATH [--emulator CMD] --work DIR CASE
Each CASE is one CTest test; it works in its own folder under DIR.
"""
import argparse
import io
import json
import os
import pty
import random
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import time

MTIME = 1715941800  # 2024-05-17 10:30:00 UTC
LONG_NAME = "deep/" + "a-folder-name-of-some-length/" * 3 + "and-a-file-name-beyond-one-hundred.txt"
BIG_SIZE = 300000  # several 8192-byte blocks: progress has something to report


class Failure(Exception):
    pass


class Skip(Exception):
    pass


SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these tests


def check(condition, message):
    if not condition:
        raise Failure(message)


class Host:
    def __init__(self, program, emulator, folder, few=False):
        self.program = program
        self.emulator = emulator
        self.folder = folder
        self.few = few  # a slow build (ThreadSanitizer): the cases with many runs run fewer

    def command(self, *args):
        return self.emulator + [self.program] + list(args)

    def run(self, *args, env=None, input=None):
        command = self.command(*args)
        full_env = dict(os.environ)
        full_env.update(env or {})
        done = subprocess.run(command, cwd=self.folder, capture_output=True, env=full_env,
                              timeout=240, input=input)
        # The Windows build may end lines with CRLF on stderr.
        done.out = done.stdout.replace(b"\r\n", b"\n")
        done.err = done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        return done


def content(seed, size):
    rng = random.Random(seed)
    words = [b"kelpa ", b"archive ", b"entry\n", b"block "]
    text = b"".join(rng.choice(words) for _ in range(size // 6 + 1))[: size // 2]
    return (text + bytes(rng.getrandbits(8) for _ in range(size)))[:size]


FILES = {
    "readme.txt": b"A small archive for the host program.\n",
    "empty.txt": b"",
    "sub/nested.txt": b"nested\n" * 10,
    "sub/data.bin": content(1, 20000),
    "big.bin": content(2, BIG_SIZE),
    LONG_NAME: b"the long name made it\n",
}


def make_tree(root):
    for name, data in FILES.items():
        path = os.path.join(root, "tree", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.symlink("readme.txt", os.path.join(root, "tree", "link-to-readme"))


def gnu_tar(root, name, fmt):
    """An archive of FILES made by GNU tar; returns its name, relative to root."""
    if not os.path.isdir(os.path.join(root, "tree")):
        make_tree(root)
    subprocess.run(["tar", "-C", os.path.join(root, "tree"), "--format=" + fmt, "--sort=name",
                    "--owner=alice:1000", "--group=staff:50", "--mtime=@%d" % MTIME, "-cf",
                    os.path.join(root, name), "."], check=True)
    return name


def compress(root, name, bits=16):
    with open(os.path.join(root, name + ".Z"), "wb") as out:
        subprocess.run(["compress", "-c", "-b", str(bits), os.path.join(root, name)], stdout=out,
                       check=True)
    return name + ".Z"


def tool_listing(root, archive):
    """GNU tar's verbose listing of the regular files: (owner/group, size, date, time, name)."""
    done = subprocess.run(["tar", "-tvf", os.path.join(root, archive)], capture_output=True,
                          check=True, env=dict(os.environ, TZ="UTC"))
    rows = []
    for line in done.stdout.decode().splitlines():
        mode, who, size, date, time, name = line.split(None, 5)
        if mode.startswith("-"):
            rows.append((who, size, date, time, name[2:] if name.startswith("./") else name))
    return rows


def host_listing(output):
    rows = []
    for line in output.decode().splitlines():
        who, size, date, time, name = line.split(None, 4)
        rows.append((who, size, date, time, name[2:] if name.startswith("./") else name))
    return rows


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect_ok(done, what):
    check(done.returncode == 0, "%s: exit %d, stderr: %s" % (what, done.returncode, done.err))


def expect_one_line_error(done, status, *fragments):
    """One message on stderr, holding every fragment, and the exit status."""
    expect_messages(done, status, *fragments)
    check(len(done.err.splitlines()) == 1, "more than one line: %r" % done.err)


def expect_messages(done, status, *fragments):
    """Messages on stderr, one line each, that hold every fragment, and the exit status."""
    check(done.returncode == status,
          "expected exit %d, got %d; stderr: %s" % (status, done.returncode, done.err))
    lines = done.err.splitlines()
    check(len(lines) >= 1, "no error message")
    check(all(l.startswith("kelpa-host: ") for l in lines), "unexpected stderr: %r" % done.err)
    for fragment in fragments:
        check(fragment in done.err, "message lacks %r: %r" % (fragment, done.err))


# --- Listing ---------------------------------------------------------------------------------

def case_list_matches_gnu_tar(host, root):
    # A ustar header carries the owner and group names; a GNU (old-style) header is listed with
    # its numeric ids, in decimal as tar shows them.
    for fmt, who in [("ustar", None), ("gnu", "1000/50")]:
        archive = gnu_tar(root, "archive-%s.tar" % fmt, fmt)
        expected = tool_listing(root, archive)
        check(len(expected) == len(FILES), "tar lists %d files" % len(expected))
        if who is not None:
            expected = [(who,) + row[1:] for row in expected]
        for name in [archive, compress(root, archive, 16), compress(root, archive, 12)]:
            done = host.run("list", name)
            expect_ok(done, "list " + name)
            got = host_listing(done.out)
            check(got == expected, "%s:\n%r\n!=\n%r" % (name, got, expected))


def case_list_json_gives_positions_for_extract_at(host, root):
    archive = compress(root, gnu_tar(root, "archive.tar", "gnu"))
    done = host.run("list", "--json", archive)
    expect_ok(done, "list --json")
    doc = json.loads(done.out.decode())
    check(doc["typeName"] == "Tar" and doc["fileId"] == 1806, "type %r" % doc["typeName"])
    check(doc["complete"] is True and doc["count"] == len(FILES), "count %r" % doc["count"])
    labels = [f["label"] for f in doc["section"]["fields"]]
    check(labels == ["name", "size", "modified", "uid", "gid", "position"], "fields %r" % labels)
    names = [e["name"][2:] for e in doc["entries"]]
    check(sorted(names) == sorted(FILES), "names %r" % names)
    for i, entry in enumerate(doc["entries"]):
        check(entry["index"] == i, "index %r" % entry)
        position = entry["position"]
        check(entry["at"] == "%d:%d" % (position["restart"], position["logical"]), "at %r" % entry)
        check(entry["size"] == len(FILES[entry["name"][2:]]), "size %r" % entry)
        check(entry["modified"] == "2024-05-17 10:30:00", "date %r" % entry)
        out = "at-%d.out" % i
        got = host.run("extract", archive, "--at", entry["at"], "-o", out)
        expect_ok(got, "extract --at " + entry["at"])
        check(read(os.path.join(root, out)) == FILES[entry["name"][2:]], "bytes of " + entry["name"])


def case_single_compressed_file_is_one_entry(host, root):
    data = content(3, 50000)
    with open(os.path.join(root, "report.txt"), "wb") as f:
        f.write(data)
    compress(root, "report.txt")
    done = host.run("list", "report.txt.Z")
    expect_ok(done, "list")
    check(done.out.decode().strip() == "report.txt", "listing %r" % done.out)
    doc = json.loads(host.run("list", "--json", "report.txt.Z").out.decode())
    check(doc["typeName"] == "UNIX Compress" and doc["count"] == 1, "json %r" % doc)
    expect_ok(host.run("extract", "report.txt.Z", "report.txt", "-C", "out"), "extract")
    check(read(os.path.join(root, "out", "report.txt")) == data, "decompressed bytes differ")


# --- Extraction ------------------------------------------------------------------------------

def case_extract_by_name_and_index(host, root):
    for archive in ["archive.tar", "archive.tar.Z"]:
        if archive.endswith(".Z"):
            compress(root, "archive.tar")
        else:
            gnu_tar(root, archive, "gnu")
        listed = [e["name"] for e in json.loads(host.run("list", "--json", archive).out)["entries"]]
        big = listed.index("./big.bin")
        expect_ok(host.run("extract", archive, "--index", str(big), "-o", "by-index.bin"),
                  "by index")
        check(read(os.path.join(root, "by-index.bin")) == FILES["big.bin"], "by index: bytes")
        long_listed = "./" + LONG_NAME
        # As listed, and without the "./" that `tar -C tree .` put in front.
        expect_ok(host.run("extract", archive, long_listed, "sub/data.bin", "-C", "dest"),
                  "by name")
        check(read(os.path.join(root, "dest", LONG_NAME)) == FILES[LONG_NAME], "long name")
        check(read(os.path.join(root, "dest", "sub/data.bin")) == FILES["sub/data.bin"], "data")
        done = host.run("extract", archive, "./sub/nested.txt", "--stdout")
        expect_ok(done, "--stdout")
        check(done.stdout == FILES["sub/nested.txt"], "stdout bytes %r" % done.stdout[:40])
        missing = host.run("extract", archive, "no-such-entry", "-C", "dest")
        expect_one_line_error(missing, 1, "%s: no-such-entry: not found in archive" % archive)
        shutil.rmtree(os.path.join(root, "dest"))
        os.remove(os.path.join(root, "by-index.bin"))


def case_numbers_on_the_command_line_are_decimal(host, root):
    # Indexes and positions are typed as the listing prints them: a leading zero is a zero.
    with tarfile.open(os.path.join(root, "eleven.tar"), "w", format=tarfile.USTAR_FORMAT) as tar:
        for i in range(11):
            add_member(tar, "e%02d" % i, b"entry %d\n" % i)
    for args, data in [(["--index", "010"], b"entry 10\n"), (["--index", "09"], b"entry 9\n"),
                       (["--index", "0"], b"entry 0\n"), (["--index=010"], b"entry 10\n"),
                       (["--at", "01024:0"], b"entry 1\n")]:
        done = host.run("extract", "eleven.tar", *args, "--stdout")
        expect_ok(done, " ".join(args))
        check(done.stdout == data, "%s gave %r" % (" ".join(args), done.stdout))
    for args in [["--index", "0x3"], ["--index", "+3"], ["--index", " 3"], ["--index", "3 "],
                 ["--at", "0x200:0"], ["--jobs", "0x2", "--all"]]:
        expect_one_line_error(host.run("extract", "eleven.tar", *args, "--stdout"), 2, args[0])
    # A character set identifier is decimal, or hexadecimal after 0x.
    for charset in ["0x101", "257", "0257"]:
        expect_ok(host.run("list", "eleven.tar", "--charset", charset), "--charset " + charset)
    expect_one_line_error(host.run("list", "eleven.tar", "--charset", "0x"), 2,
                          "unknown character set")


def case_extract_all_writes_every_file(host, root):
    archive = compress(root, gnu_tar(root, "archive.tar", "ustar"))
    expect_ok(host.run("extract", archive, "--all", "-C", "all"), "--all")
    for name, data in FILES.items():
        check(read(os.path.join(root, "all", name)) == data, "bytes of " + name)
    again = host.run("extract", archive, "--all", "-C", "all")
    expect_messages(again, 1, "exists (use --force to overwrite)",
                          "%d of %d entries not extracted" % (len(FILES), len(FILES)))
    with open(os.path.join(root, "all", "readme.txt"), "wb") as f:
        f.write(b"changed")
    expect_ok(host.run("extract", archive, "--all", "-C", "all", "--force"), "--force")
    check(read(os.path.join(root, "all", "readme.txt")) == FILES["readme.txt"], "not overwritten")


def add_member(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = MTIME
    tar.addfile(info, io.BytesIO(data))


def case_extract_all_refuses_unsafe_names(host, root):
    # Under wine a Unix symbolic link looks like a plain folder to the program (it is no
    # reparse point there), so only the native build can be shown the link.
    with_link = not host.emulator
    with tarfile.open(os.path.join(root, "unsafe.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "good.txt", b"good\n")
        add_member(tar, "/etc/absolute.txt", b"absolute\n")
        add_member(tar, "../escaped.txt", b"escaped\n")
        add_member(tar, "sub/../../escaped-too.txt", b"escaped\n")
        if with_link:
            add_member(tar, "via-link/planted.txt", b"planted\n")
            add_member(tar, "via-link/planted-too.txt", b"planted\n")
        add_member(tar, "sub/also-good.txt", b"also good\n")
    dest = os.path.join(root, "dest")
    outside = os.path.join(root, "outside")
    os.makedirs(dest)
    os.makedirs(outside)
    expected = ["/etc/absolute.txt: not extracted: absolute name",
                "../escaped.txt: not extracted: name with a '..' component",
                "sub/../../escaped-too.txt: not extracted: name with a '..' component"]
    if with_link:
        os.symlink(outside, os.path.join(dest, "via-link"))
        # The second file of the folder looks again as the first did.
        expected += ["via-link/planted.txt: not extracted: name passes through a symbolic link",
                     "via-link/planted-too.txt: not extracted: name passes through a symbolic "
                     "link"]
    total = len(expected) + 2
    done = host.run("extract", "unsafe.tar", "--all", "-C", "dest")
    expect_messages(done, 1, *expected,
                          "%d of %d entries not extracted" % (len(expected), total))
    check(read(os.path.join(dest, "good.txt")) == b"good\n", "good.txt")
    check(read(os.path.join(dest, "sub", "also-good.txt")) == b"also good\n", "also-good.txt")
    check(os.listdir(outside) == [], "wrote through the link: %r" % os.listdir(outside))
    check(not os.path.exists(os.path.join(root, "escaped.txt")), "escaped the folder")
    check(not os.path.exists(os.path.join(root, "escaped-too.txt")), "escaped the folder")


# Names that Windows cannot hold, or would store under another name, with the reason kelpa-host
# gives there; None: a name Windows holds as it stands.
WINDOWS_NAMES = [
    ("CON", 'reserved device name "CON" ("CON")'),
    ("nul.txt", 'reserved device name "nul" ("nul.txt")'),
    ("AUX.c", 'reserved device name "AUX" ("AUX.c")'),
    ("com1", 'reserved device name "com1" ("com1")'),
    ("Lpt9.tar.gz", 'reserved device name "Lpt9" ("Lpt9.tar.gz")'),
    ("prn .txt", 'reserved device name "prn" ("prn .txt")'),
    ("COM\u00b9.txt", 'reserved device name "COM\u00b9" ("COM\u00b9.txt")'),
    ("lpt\u00b3", 'reserved device name "lpt\u00b3" ("lpt\u00b3")'),
    ("CONIN$", 'reserved device name "CONIN$" ("CONIN$")'),
    ("conout$.log", 'reserved device name "conout$" ("conout$.log")'),
    ("sub/aux/inside.txt", 'reserved device name "aux" ("aux")'),
    ("trail.", 'component ending in a dot ("trail."), which Windows would drop'),
    ("trail ", 'component ending in a space ("trail "), which Windows would drop'),
    ("folder./inside.txt", 'component ending in a dot ("folder.")'),
    ("a<b", "the character '<', which Windows cannot hold"),
    ("a>b", "the character '>'"),
    ("ab:c", "the character ':'"),
    ("c:drive.txt", "absolute name"),
    ('a"b', "the character '\"'"),
    ("a|b", "the character '|'"),
    ("sub/a?b", "the character '?'"),
    ("a*b", "the character '*'"),
    ("bell\x07.txt", "the control character 0x07, which Windows cannot hold"),
    ("tab\tname", "the control character 0x09"),
    ("unit\x1f", "the control character 0x1F"),
    ("CONSOLE.txt", None),
    ("com10", None),
    ("com0", None),
    ("lpt", None),
    ("nul_", None),
    ("auxiliary/con-fig.txt", None),
    (".hidden", None),
    ("a.b.c", None),
    ("./dot-folder.txt", None),
]


def case_windows_refuses_names_it_cannot_hold(host, root):
    windows = bool(host.emulator)
    with tarfile.open(os.path.join(root, "names.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        for index, (name, _) in enumerate(WINDOWS_NAMES):
            add_member(tar, name, b"entry %d\n" % index)
    done = host.run("extract", "names.tar", "--all", "-C", "dest")
    refused = [(i, name, reason) for i, (name, reason) in enumerate(WINDOWS_NAMES)
               if reason is not None]
    if windows:
        lines = done.err.splitlines()
        for _, name, reason in refused:
            check(any(l.startswith("kelpa-host: ") and ": not extracted: " in l and reason in l
                      for l in lines),
                  "%r not refused with %r: %s" % (name, reason, done.err))
        expect_messages(done, 1, "%d of %d entries not extracted"
                        % (len(refused), len(WINDOWS_NAMES)))
        check(len(lines) == len(refused) + 1, "unexpected messages: %s" % done.err)
    else:
        expect_ok(done, "extract --all")  # on Linux every one of these names is a file name
    for index, (name, reason) in enumerate(WINDOWS_NAMES):
        if reason is None or not windows:
            check(read(os.path.join(root, "dest", name)) == b"entry %d\n" % index,
                  "%r not extracted" % name)
    if windows:
        check(sorted(os.listdir(os.path.join(root, "dest"))) ==
              sorted(["CONSOLE.txt", "com10", "com0", "lpt", "nul_", "auxiliary", ".hidden",
                      "a.b.c", "dot-folder.txt"]),
              "dest holds %r" % os.listdir(os.path.join(root, "dest")))
    # -o FILE writes any entry to the name the user chose.
    for index, _, _ in refused:
        expect_ok(host.run("extract", "names.tar", "--index", str(index), "-o", "picked.out"),
                  "--index %d -o picked.out" % index)
        check(read(os.path.join(root, "picked.out")) == b"entry %d\n" % index, "picked bytes")
        os.remove(os.path.join(root, "picked.out"))


def case_names_outside_ascii_are_written_as_listed(host, root):
    # Also through the Windows build under wine: the names, the -C folder and the archive's own
    # name all outside ASCII, as listed, and a folder made for a file that then fails is gone.
    names = ["\u00e9.txt", "d\u00e9/f.txt", "\u65e5\u672c/\u8a9e.txt",
             "caf\u00e9/cr\u00e8me/br\u00fbl\u00e9e"]
    archive = "arch\u00efve.tar"
    with tarfile.open(os.path.join(root, archive), "w", format=tarfile.PAX_FORMAT) as tar:
        for index, name in enumerate(names):
            add_member(tar, name, b"entry %d\n" % index)
    listed = [e["name"] for e in json.loads(host.run("list", "--json", archive).out)["entries"]]
    check(listed == names, "listed %r" % listed)
    for folder in ["out", "d\u00e9j\u00e0"]:
        expect_ok(host.run("extract", archive, "--all", "-C", folder), "extract -C " + folder)
        for index, name in enumerate(names):
            check(read(os.path.join(root, folder, name)) == b"entry %d\n" % index,
                  "%r under %r" % (name, folder))
        check(sorted(os.listdir(os.path.join(root, folder))) ==
              sorted(["\u00e9.txt", "d\u00e9", "\u65e5\u672c", "caf\u00e9"]),
              "%s holds %r" % (folder, os.listdir(os.path.join(root, folder))))
    expect_ok(host.run("extract", archive, names[1], "-o", "\u00fc.out"), "-o")
    check(read(os.path.join(root, "\u00fc.out")) == b"entry 1\n", "-o bytes")
    # The file fails (its data is cut short): the folders made for it are removed.
    with tarfile.open(os.path.join(root, "big.tar"), "w", format=tarfile.PAX_FORMAT) as tar:
        add_member(tar, "n\u00e9w/de\u00e9p/big.bin", content(3, BIG_SIZE))
    data = read(os.path.join(root, "big.tar"))
    with open(os.path.join(root, "cut.tar"), "wb") as f:
        f.write(data[: len(data) // 2])
    os.makedirs(os.path.join(root, "cutdest"))
    done = host.run("extract", "cut.tar", "--all", "-C", "cutdest")
    check(done.returncode == 1, "exit %d: %s" % (done.returncode, done.err))
    check(os.listdir(os.path.join(root, "cutdest")) == [],
          "left %r" % os.listdir(os.path.join(root, "cutdest")))


def case_cancel_removes_partial_file(host, root):
    for archive in ["archive.tar", "archive.tar.Z"]:
        if archive.endswith(".Z"):
            compress(root, "archive.tar")
        else:
            gnu_tar(root, archive, "gnu")
        for target in [["-o", "big.out"], ["-C", "dest"]]:
            done = host.run("extract", archive, "./big.bin", *target,
                            env={"KELPA_HOST_TEST_INTERRUPT_AT": "3"})
            expect_one_line_error(done, 130, "cancelled; removed")
            check(not os.path.exists(os.path.join(root, "big.out")), "partial file left")
            check(not os.path.exists(os.path.join(root, "dest", "big.bin")), "partial file left")
        # The same extraction without the interrupt completes.
        expect_ok(host.run("extract", archive, "./big.bin", "-o", "big.out"), "uninterrupted")
        check(read(os.path.join(root, "big.out")) == FILES["big.bin"], "bytes")
        os.remove(os.path.join(root, "big.out"))


def case_ctrl_c_cancels_a_running_extraction(host, root):
    if host.emulator:
        raise Skip("a signal sent to wine does not reach the program as Ctrl-C")
    archive = gnu_tar(root, "archive.tar", "gnu")
    # Writing to a pipe that is not read blocks the copy part-way, so the signal surely arrives
    # while the filter is still copying.
    program = subprocess.Popen(host.command("extract", archive, "./big.bin", "--stdout"), cwd=root,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = program.stdout.read(8192)
    program.send_signal(signal.SIGINT)
    rest = program.stdout.read()
    err = program.stderr.read().decode()
    program.wait(timeout=60)
    check(program.returncode == 130, "exit %d, stderr %r" % (program.returncode, err))
    check(err == "kelpa-host: cancelled\n", "stderr %r" % err)
    written = first + rest
    check(0 < len(written) < BIG_SIZE, "copied %d bytes" % len(written))
    check(written == FILES["big.bin"][: len(written)], "copied bytes differ")


def case_charset_decides_how_names_read(host, root):
    utf8_name, latin_name = "caf\u00e9-\u20ac.txt", "d\u00e9j\u00e0.txt"
    with tarfile.open(os.path.join(root, "utf8.tar"), "w", format=tarfile.USTAR_FORMAT,
                      encoding="utf-8") as tar:
        add_member(tar, utf8_name, b"utf-8 name\n")
    with tarfile.open(os.path.join(root, "latin1.tar"), "w", format=tarfile.USTAR_FORMAT,
                      encoding="latin-1") as tar:
        add_member(tar, latin_name, b"latin-1 name\n")
    done = host.run("list", "utf8.tar")
    expect_ok(done, "list utf8.tar")
    check(host_listing(done.out)[0][4] == utf8_name, "UTF-8 name: %r" % done.out)
    check(json.loads(host.run("list", "--json", "utf8.tar").out)["entries"][0]["name"] == utf8_name,
          "UTF-8 name in JSON")
    # A single-byte character set (bit 0x100 in its identifier): every byte is one character,
    # printed as the archive holds it.
    done = host.run("list", "latin1.tar", "--charset", "0x101")
    expect_ok(done, "list latin1.tar")
    check(done.out.split(b" ")[-1].strip() == latin_name.encode("latin-1"), "bytes %r" % done.out)
    doc = json.loads(host.run("list", "--json", "--charset", "0x101", "latin1.tar").out)
    check(doc["charset"] == 0x101 and doc["entries"][0]["name"] == latin_name, "JSON %r" % doc)
    expect_ok(host.run("extract", "utf8.tar", utf8_name, "-C", "out"), "extract by name")
    check(read(os.path.join(root, "out", utf8_name)) == b"utf-8 name\n", "bytes")
    expect_one_line_error(host.run("list", "utf8.tar", "--charset", "klingon"), 2,
                          "unknown character set: klingon")


def case_progress_bar_follows_filter_reports(host, root):
    archive = gnu_tar(root, "archive.tar", "gnu")
    done = host.run("extract", archive, "./big.bin", "-o", "big.out", "--progress")
    expect_ok(done, "--progress")
    check("100%" in done.err and "big.bin" in done.err, "bar: %r" % done.err[-200:])
    # A long listing before the entry shows a bar of the input read.
    compressed = compress(root, archive)
    listed = host.run("extract", compressed, LONG_NAME, "-o", "long.out", "--progress")
    expect_ok(listed, "--progress while listing")
    check(re.search(r"listing +\[#* *\] +\d+%", listed.err), "no listing bar: %r" % listed.err)
    quiet = host.run("extract", archive, "./big.bin", "-o", "big2.out")
    check(quiet.err == "", "a bar without a terminal: %r" % quiet.err[:200])
    if host.emulator:
        return  # a Unix terminal is no console for a Windows program
    # With stderr on a terminal the bar is drawn unasked.
    master, slave = pty.openpty()
    done = subprocess.run(host.command("extract", archive, "./big.bin", "-o", "big3.out"),
                          cwd=root, stderr=slave, stdout=subprocess.PIPE, timeout=60)
    os.close(slave)
    drawn = b""
    try:
        while True:
            chunk = os.read(master, 4096)
            if not chunk:
                break
            drawn += chunk
    except OSError:
        pass  # the terminal's other end is closed: everything has been read
    os.close(master)
    check(done.returncode == 0 and b"100%" in drawn, "bar on a terminal: %r" % drawn[-200:])


# --- Errors ----------------------------------------------------------------------------------

def case_errors_are_one_clear_line(host, root):
    expect_one_line_error(host.run("list", "missing.tar"), 1, "missing.tar: cannot open")
    os.makedirs(os.path.join(root, "folder"))
    expect_one_line_error(host.run("list", "folder"), 1, "folder: is a folder, not an archive")
    open(os.path.join(root, "empty.tar"), "wb").close()
    expect_one_line_error(host.run("list", "empty.tar"), 1, "empty.tar: empty file")
    with open(os.path.join(root, "notes.txt"), "wb") as f:
        f.write(b"neither a TAR archive nor compressed\n" * 40)
    expect_one_line_error(host.run("list", "notes.txt"), 1,
                          "notes.txt: not a TAR archive or compressed file (open error 9")
    with open(os.path.join(root, "bad.Z"), "wb") as f:
        f.write(b"\x1f\x9d\x7f" + bytes(100))  # flag byte with bits the format forbids
    expect_one_line_error(host.run("list", "bad.Z"), 1, "bad.Z: not a TAR archive", "open error 9")
    expect_one_line_error(host.run("frobnicate", "x"), 2, "unknown command frobnicate")
    expect_one_line_error(host.run("extract", "x.tar"), 2, "extract takes MEMBER names")
    expect_one_line_error(host.run("extract", "x.tar", "--at", "3"), 2, "RESTART:LOGICAL")
    expect_one_line_error(host.run("--filter", "no-such-filter.so", "list", "x.tar"), 1,
                          "cannot load the filter")


def case_damaged_archives_fail_after_the_good_entries(host, root):
    archive = gnu_tar(root, "archive.tar", "gnu")
    data = bytearray(read(os.path.join(root, archive)))
    doc = json.loads(host.run("list", "--json", archive).out)
    third = doc["entries"][2]["position"]["restart"]
    data[third:third + 512] = bytes(random.Random(5).getrandbits(8) for _ in range(512))
    with open(os.path.join(root, "damaged.tar"), "wb") as f:
        f.write(data)
    # The damaged header is passed over: every other entry is listed, then the damage reported.
    done = host.run("list", "damaged.tar")
    others = len(doc["entries"]) - 1
    expect_one_line_error(done, 1, "damaged.tar: listing failed after %d entries" % others,
                          "filter error 272")
    check(len(done.out.decode().splitlines()) == others, "entries but the damaged one: %r" % done.out)
    json_done = host.run("list", "--json", "damaged.tar")
    check(json_done.returncode == 1, "json exit %d" % json_done.returncode)
    partial = json.loads(json_done.out)
    check(partial["complete"] is False and partial["count"] == others and
          "damaged header" in partial["error"], "json %r" % partial)

    # Raw and cut inside the big file: the listing stops with an error after it, and its
    # extraction fails and leaves nothing behind.
    names = [e["name"] for e in doc["entries"]]
    start = doc["entries"][names.index("./big.bin")]["position"]["restart"]
    with open(os.path.join(root, "cut.tar"), "wb") as f:
        f.write(read(os.path.join(root, archive))[: start + 512 + BIG_SIZE // 2])
    listed = host.run("list", "cut.tar")
    expect_one_line_error(listed, 1, "cut.tar: listing failed", "filter error 9",
                          "the input ended inside entry ./big.bin after %d of its %d bytes"
                          % (BIG_SIZE // 2, BIG_SIZE))
    check(host_listing(listed.out)[-1][4] == "big.bin", "listing of cut.tar: %r" % listed.out)
    failed = host.run("extract", "cut.tar", "--at", "%d:0" % start, "-o", "cut.out")
    expect_one_line_error(failed, 1, "the input ended inside the entry after %d bytes"
                          % (BIG_SIZE // 2))
    check(not os.path.exists(os.path.join(root, "cut.out")), "partial file left")


def case_damaged_compressed_archive_reports_the_filter_error(host, root):
    archive = compress(root, gnu_tar(root, "archive.tar", "gnu"))
    doc = json.loads(host.run("list", "--json", archive).out)
    names = [e["name"] for e in doc["entries"]]
    big = names.index("./big.bin")
    data = bytearray(read(os.path.join(root, archive)))
    # Codes of all ones in the middle of the big file's data: no valid code stream.
    middle = len(data) // 2
    data[middle:middle + 64] = b"\xff" * 64
    with open(os.path.join(root, "damaged.tar.Z"), "wb") as f:
        f.write(data)
    # The damaged entry is listed, and the entries after the next restart point: all of them.
    done = host.run("list", "damaged.tar.Z")
    expect_one_line_error(done, 1, "damaged.tar.Z: listing failed after %d entries" % len(names),
                          "filter error 274")
    at = doc["entries"][big]["at"]
    failed = host.run("extract", "damaged.tar.Z", "--at", at, "-o", "big.out")
    expect_one_line_error(failed, 1, "could not be copied completely")
    check(not os.path.exists(os.path.join(root, "big.out")), "partial file left")
    # Every other file comes out whole, the damaged one not at all, and the exit status tells.
    every = host.run("extract", "damaged.tar.Z", "--all", "-C", "salvaged")
    check(every.returncode == 1, "--all exit %d" % every.returncode)
    check(not os.path.exists(os.path.join(root, "salvaged", "big.bin")), "damaged file written")
    for name, data in FILES.items():
        if name != "big.bin":
            check(read(os.path.join(root, "salvaged", name)) == data, "salvaged %s" % name)


def pax_archive_with_a_bad_record(root, name, **extra):
    """Three files; the middle one's pax mtime is no number, a record the filter passes over."""
    with tarfile.open(os.path.join(root, name), "w", format=tarfile.PAX_FORMAT) as tar:
        for member in ["first.txt", "second.txt", "third.txt"]:
            info = tarfile.TarInfo(member)
            data = member.encode() * 50
            info.size, info.mtime = len(data), MTIME
            if member == "second.txt":
                info.pax_headers = {"mtime": "not-a-number"}
            tar.addfile(info, io.BytesIO(data))
    return ["first.txt", "second.txt", "third.txt"]


def case_a_passed_over_pax_record_is_a_warning(host, root):
    names = pax_archive_with_a_bad_record(root, "record.tar")
    warning = "record.tar: warning: a malformed pax record was passed over"
    # Every entry is listed and extracts whole: the status is 0, and stderr says what was
    # passed over, once.
    done = host.run("list", "record.tar")
    expect_one_line_error(done, 0, warning, "(filter error 273)")
    check([row[4] for row in host_listing(done.out)] == names, "listed %r" % done.out)
    for form in ["--json", "--json-lines"]:
        listed = host.run("list", form, "record.tar")
        expect_one_line_error(listed, 0, warning)
        summary = (json.loads(listed.out) if form == "--json"
                   else json.loads(listed.out.splitlines()[-1]))
        check(summary["complete"] is True and summary["count"] == 3 and
              "filter error 273" in summary["warning"] and "error" not in summary,
              "%s summary %r" % (form, summary))
    for jobs in ["1", "2"]:
        dest = "all-" + jobs
        expect_one_line_error(host.run("extract", "record.tar", "--all", "-C", dest, "--jobs", jobs),
                              0, warning)
        for name in names:
            check(read(os.path.join(root, dest, name)) == name.encode() * 50, "bytes of " + name)
    # An extraction by name reads to the end, as a later copy of the name would win, and so
    # meets the damaged entry; one by index that stops before it met nothing to warn of.
    for name in ["third.txt", "first.txt"]:
        expect_one_line_error(host.run("extract", "record.tar", name, "-o", name + ".out"), 0,
                              warning)
    first = host.run("extract", "record.tar", "--index", "0", "-o", "first.out")
    check(first.returncode == 0 and first.err == "", "first.txt: %d %r" % (first.returncode,
                                                                           first.err))
    # Beside damage that loses something the status is 1, and the message names both.
    data = bytearray(read(os.path.join(root, "record.tar")))
    doc = json.loads(host.run("list", "--json", "record.tar").out)
    third = doc["entries"][2]["position"]["restart"]
    data[third:third + 512] = bytes(random.Random(7).getrandbits(8) for _ in range(512))
    with open(os.path.join(root, "lost.tar"), "wb") as f:
        f.write(data)
    expect_one_line_error(host.run("list", "lost.tar"), 1, "lost.tar: listing failed",
                          "filter error 273", "filter error 272")
    lost = host.run("list", "--json", "lost.tar")
    check(lost.returncode == 1 and json.loads(lost.out)["complete"] is False, "json %r" % lost.out)
    expect_messages(host.run("extract", "lost.tar", "--all", "-C", "lost"), 1, "listing failed")
    # And cut short inside the last entry's data.
    with open(os.path.join(root, "cut.tar"), "wb") as f:
        f.write(read(os.path.join(root, "record.tar"))[: third + 512 + 40])
    expect_one_line_error(host.run("list", "cut.tar"), 1, "filter error 273", "filter error 9")


def case_version_gives_filter_build_time(host, root):
    done = host.run("--version")
    expect_ok(done, "--version")
    check(re.search(r"built [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d", done.out.decode()),
          "version %r" % done.out)


# --- Hostile archives ------------------------------------------------------------------------

# Names with what a terminal would act on, and how the listing shows each, as GNU tar does; a
# byte that the character set cannot decode comes from the filter as code 0 and shows as U+FFFD.
HOSTILE_NAMES = [
    ("esc\x1b[31mred", "esc\\033[31mred"),
    ("cr\rline\nnl\ttab", "cr\\rline\\nnl\\ttab"),
    ("c1\u009bx", "c1\\302\\233x"),
    ("del\x7fx", "del\\177x"),
    ("back\\slash", "back\\\\slash"),
    ("caf\u00e9", "caf\u00e9"),
    ("safe\udc80suffix", "safe\ufffdsuffix"),
]
UNDECODABLE = "safe\udc80suffix"
BIG_UID = 3000000  # past 2097151: GNU tar writes it base-256, which is no text


def hostile_tar(root):
    with tarfile.open(os.path.join(root, "hostile.tar"), "w", format=tarfile.GNU_FORMAT,
                      encoding="utf-8", errors="surrogateescape") as tar:
        for name, _ in HOSTILE_NAMES:
            add_member(tar, name, b"data of " + name.encode("utf-8", "surrogateescape"))
        info = tarfile.TarInfo("big-uid.txt")
        info.size, info.mtime, info.uid, info.gid = 4, MTIME, BIG_UID, 5
        tar.addfile(info, io.BytesIO(b"uid\n"))
    return "hostile.tar"


def terminal_safe(data):
    """No C0 control but the line ends, no DEL, no C1 control, raw or in UTF-8."""
    text = data.decode("utf-8", "surrogateescape")
    return not any(c != "\n" and (ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F) for c in text) and \
        not any(0xDC80 <= ord(c) <= 0xDC9F for c in text)


def case_hostile_names_are_shown_escaped(host, root):
    archive = hostile_tar(root)
    done = host.run("list", archive)
    expect_ok(done, "list")
    check(terminal_safe(done.out), "raw controls reached the listing: %r" % done.out)
    lines = done.out.decode("utf-8").splitlines()
    check(len(lines) == len(HOSTILE_NAMES) + 1, "one line per entry: %r" % lines)
    for line, (_, shown) in zip(lines, HOSTILE_NAMES):
        check(line.endswith(" " + shown), "%r does not end with %r" % (line, shown))
    # A base-256 uid is shown as its number, as tar shows it.
    check(lines[-1].split()[0] == "3000000/5" and lines[-1].endswith(" big-uid.txt"),
          "owner that is no text: %r" % lines[-1])
    # JSON keeps its own escapes: the names come back exactly, U+FFFD for the undecodable byte.
    for form in ["--json", "--json-lines"]:
        listed = host.run("list", form, archive)
        expect_ok(listed, form)
        check(terminal_safe(listed.out), "%s holds raw controls: %r" % (form, listed.out))
        if form == "--json":
            entries = json.loads(listed.out)["entries"]
        else:
            entries = [json.loads(line) for line in listed.out.splitlines()][:-1]
        names = [e["name"] for e in entries]
        expected = [n.replace("\udc80", "\ufffd") for n, _ in HOSTILE_NAMES] + ["big-uid.txt"]
        check(names == expected, "%s names %r" % (form, names))
        check(entries[-1]["owner"] == "3000000" and entries[-1]["group"] == "5", "owner %r" % entries[-1])
    # Messages quote names the same way.
    missing = host.run("extract", archive, "no\x1b]0;title\x07such", "-C", "dest")
    expect_one_line_error(missing, 1, "no\\033]0;title\\asuch: not found in archive")
    if host.emulator:
        # Wine hands arguments over in its ANSI code page, a Windows file name holds no control
        # codes, and a backslash divides it.
        return
    # By -o the undecodable entry can still be had, under the name the user gives.
    expect_ok(host.run("extract", archive, "safe\ufffdsuffix", "-o", "renamed.txt"), "-o")
    check(read(os.path.join(root, "renamed.txt")) == b"data of safe\x80suffix", "bytes")
    # --all writes every name as it stands but the one that would come out different.
    done = host.run("extract", archive, "--all", "-C", "dest")
    expect_messages(done, 1, "safe\ufffdsuffix: not extracted: the name holds a byte",
                    "1 of %d entries not extracted" % (len(HOSTILE_NAMES) + 1))
    check(terminal_safe(done.stderr), "raw controls in messages: %r" % done.stderr)
    written = sorted(os.listdir(os.fsencode(os.path.join(root, "dest"))))
    wanted = sorted(n.encode("utf-8") for n, _ in HOSTILE_NAMES if n != UNDECODABLE)
    check(written == sorted(wanted + [b"big-uid.txt"]), "written %r" % written)


# Names whose bytes are no well-formed UTF-8, each with what it must list as: every byte that
# begins no well-formed sequence is one U+FFFD and the bytes after it read afresh.
NOT_UTF8_NAMES = [
    (b"\xb4\xc1\xbb\xfa.txt", "\ufffd" * 4 + ".txt"),  # stray bytes keep what follows
    (b"a\xc0\xafb.txt", "a\ufffd\ufffdb.txt"),  # an overlong '/' is no path separator
    (b"\xc0\xae\xc0\xae/up.txt", "\ufffd" * 4 + "/up.txt"),  # an overlong ".." is no ".."
    (b"surrogate-\xed\xa0\x80.txt", "surrogate-" + "\ufffd" * 3 + ".txt"),
    (b"past-max-\xf4\x90\x80\x80.txt", "past-max-" + "\ufffd" * 4 + ".txt"),
    (b"over-\xe0\x80\xae.txt", "over-" + "\ufffd" * 3 + ".txt"),
    (b"cut-emoji-\xf0\x9f\x98.txt", "cut-emoji-" + "\ufffd" * 3 + ".txt"),  # no half a pair
    (b"overlong-four-\xf0\x8f\xbf\xbf.txt", "overlong-four-" + "\ufffd" * 4 + ".txt"),
]
GOOD_UTF8_NAME = "d\u00e9j\u00e0-\u20ac.txt"


def strict_utf8(data, what):
    """The text of output that must be valid UTF-8: no surrogate, overlong or too-large form."""
    try:
        return data.decode("utf-8", "strict")
    except UnicodeDecodeError as error:
        raise Failure("%s is no valid UTF-8: %s in %r" % (what, error, data))


def case_names_that_are_not_utf8_read_byte_by_byte(host, root):
    with tarfile.open(os.path.join(root, "bytes.tar"), "w", format=tarfile.GNU_FORMAT,
                      encoding="utf-8", errors="surrogateescape") as tar:
        for raw, _ in NOT_UTF8_NAMES:
            add_member(tar, raw.decode("utf-8", "surrogateescape"), b"data of %r" % raw)
        add_member(tar, GOOD_UTF8_NAME, b"good\n")
    expected = [shown for _, shown in NOT_UTF8_NAMES] + [GOOD_UTF8_NAME]
    done = host.run("list", "bytes.tar")
    expect_ok(done, "list")
    names = [line.split(None, 4)[4] for line in strict_utf8(done.out, "list").splitlines()]
    check(names == expected, "listed %r" % names)
    # Both JSON forms are valid UTF-8, which a strict parser reads; a single-byte set's bytes
    # that are no UTF-8 read as Latin-1 there.
    for charset, wanted in [("UTF-8", expected),
                            ("0x101", None)]:
        for form in ["--json", "--json-lines"]:
            listed = host.run("list", form, "--charset", charset, "bytes.tar")
            expect_ok(listed, form)
            text = strict_utf8(listed.out, "%s --charset %s" % (form, charset))
            if form == "--json":
                entries = json.loads(text)["entries"]
            else:
                entries = [json.loads(line) for line in text.splitlines()][:-1]
            if wanted is not None:
                got = [e["name"] for e in entries]
                check(got == wanted, "%s names %r" % (form, got))
    # A name holding U+FFFD is never written under its own name: nothing made from a decoded
    # '/' or "..", and the good name written.
    done = host.run("extract", "bytes.tar", "--all", "-C", "dest")
    expect_messages(done, 1, *["%s: not extracted: the name holds" % shown
                               for _, shown in NOT_UTF8_NAMES])
    written = sorted(os.listdir(os.path.join(root, "dest")))
    check(written == [GOOD_UTF8_NAME], "written %r" % written)
    check(not os.path.exists(os.path.join(root, "up.txt")), "an overlong '..' led out")
    refused = host.run("extract", "bytes.tar", "a\ufffd\ufffdb.txt", "-C", "named")
    expect_one_line_error(refused, 1, "not extracted: the name holds")
    check(not os.path.exists(os.path.join(root, "named", "a")), "a folder 'a' was made")
    expect_ok(host.run("extract", "bytes.tar", "a\ufffd\ufffdb.txt", "-o", "taken.txt"), "-o")
    check(read(os.path.join(root, "taken.txt")) == b"data of %r" % NOT_UTF8_NAMES[1][0],
          "bytes of the -o entry")


# Names, owners and groups past the Basic Multilingual Plane, at its edges and in between: the
# filter hands each character over as one surrogate pair, and kelpa-host writes it as UTF-8.
PAST_16_BITS = ["smile-\U0001F600.txt", "least-\U00010000", "sub/greatest-\U0010FFFF.bin",
                "\U00020000\U0001F600\u00e9.txt"]
PAST_16_BITS_OWNER, PAST_16_BITS_GROUP = "own\U0001F600er", "gr\U0001F600"


PAST_16_BITS_ARCHIVES = [(tarfile.PAX_FORMAT, "pax.tar"), (tarfile.GNU_FORMAT, "gnu.tar")]


def past_16_bits_archives(root):
    for fmt, archive in PAST_16_BITS_ARCHIVES:
        with tarfile.open(os.path.join(root, archive), "w", format=fmt) as tar:
            for name in PAST_16_BITS:
                info = tarfile.TarInfo(name)
                data = name.encode("utf-8") * 3
                info.size, info.mtime = len(data), MTIME
                info.uname, info.gname = PAST_16_BITS_OWNER, PAST_16_BITS_GROUP
                tar.addfile(info, io.BytesIO(data))
    return PAST_16_BITS_ARCHIVES


def case_names_past_16_bits_are_listed(host, root):
    for fmt, archive in past_16_bits_archives(root):
        listed = host.run("list", archive)
        expect_ok(listed, "list " + archive)
        rows = [line.split(None, 4) for line in strict_utf8(listed.out, "list").splitlines()]
        check([row[4] for row in rows] == PAST_16_BITS, "%s listed %r" % (archive, rows))
        if fmt == tarfile.PAX_FORMAT:  # a GNU header gives the numeric ids
            who = PAST_16_BITS_OWNER + "/" + PAST_16_BITS_GROUP
            check(all(row[0] == who for row in rows), "owner/group %r" % rows)
        for form in ["--json", "--json-lines"]:
            done = host.run("list", form, archive)
            expect_ok(done, form)
            text = strict_utf8(done.out, form)
            if form == "--json":
                entries = json.loads(text)["entries"]
            else:
                entries = [json.loads(line) for line in text.splitlines()][:-1]
            check([e["name"] for e in entries] == PAST_16_BITS, "%s names %r" % (form, entries))
            if fmt == tarfile.PAX_FORMAT:
                check(all(e["owner"] == PAST_16_BITS_OWNER and e["group"] == PAST_16_BITS_GROUP
                          for e in entries), "%s owners %r" % (form, entries))


def case_names_past_16_bits_are_extracted(host, root):
    for _, archive in past_16_bits_archives(root):
        dest = "out-" + archive
        expect_ok(host.run("extract", archive, "--all", "-C", dest), "extract --all " + archive)
        for name in PAST_16_BITS:
            check(read(os.path.join(root, dest, name)) == name.encode("utf-8") * 3,
                  "bytes of %r" % name)
    expect_ok(host.run("extract", "pax.tar", PAST_16_BITS[0], "-C", "named"), "by name")
    check(read(os.path.join(root, "named", PAST_16_BITS[0])) == PAST_16_BITS[0].encode() * 3,
          "bytes by name")


def case_unicode_names_of_odd_length_keep_their_bytes(host, root):
    # With --charset unicode the filter reads names as big-endian 16-bit units; a name of odd
    # length ends in half a unit, which comes paired with a zero byte that is not the name's.
    names = ["ABC", "ABCD", "x"]
    with tarfile.open(os.path.join(root, "odd.tar"), "w", format=tarfile.USTAR_FORMAT) as tar:
        for name in names:
            add_member(tar, name, name.encode() * 2)
    done = host.run("list", "odd.tar", "--charset", "unicode")
    expect_ok(done, "list")
    listed = [line.split(None, 4)[4] for line in done.out.decode().splitlines()]
    check(listed == names, "listed %r" % listed)
    doc = json.loads(strict_utf8(host.run("list", "--json", "--charset", "unicode",
                                          "odd.tar").out, "--json"))
    check([e["name"] for e in doc["entries"]] == names, "JSON %r" % doc["entries"])
    expect_ok(host.run("extract", "odd.tar", "--all", "--charset", "unicode", "-C", "out"), "--all")
    check(sorted(os.listdir(os.path.join(root, "out"))) == sorted(names),
          "written %r" % os.listdir(os.path.join(root, "out")))
    for name in names:
        check(read(os.path.join(root, "out", name)) == name.encode() * 2, "bytes of " + name)


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".kelpa-")]


# A replaced file is written as a file with no name where the system can make one, else under a
# temporary name: the cases that replace files run both ways.
REPLACEMENT_KINDS = [{}, {"KELPA_HOST_TEST_NAMED_TEMPORARIES": "1"}]


def case_force_replaces_links_instead_of_writing_through(host, root):
    if host.emulator:
        raise Skip("links made on the Unix side are no Windows links to the program")
    with tarfile.open(os.path.join(root, "links.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "hard.txt", b"from the archive\n")
        add_member(tar, "soft.txt", b"from the archive too\n")
    dest, outside = os.path.join(root, "dest"), os.path.join(root, "outside")
    os.makedirs(dest)
    os.makedirs(outside)
    for name in ["kept-hard.txt", "kept-soft.txt"]:
        with open(os.path.join(outside, name), "wb") as f:
            f.write(b"outside, untouched\n")
    for kind in REPLACEMENT_KINDS:
        for name in ["hard.txt", "soft.txt"]:
            if os.path.lexists(os.path.join(dest, name)):
                os.remove(os.path.join(dest, name))
        os.link(os.path.join(outside, "kept-hard.txt"), os.path.join(dest, "hard.txt"))
        os.symlink(os.path.join(outside, "kept-soft.txt"), os.path.join(dest, "soft.txt"))
        refused = host.run("extract", "links.tar", "--all", "-C", "dest", env=kind)
        expect_messages(refused, 1, "hard.txt exists (use --force", "soft.txt exists (use --force")
        expect_ok(host.run("extract", "links.tar", "--all", "-C", "dest", "--force", env=kind),
                  "--force %r" % kind)
        for name in ["kept-hard.txt", "kept-soft.txt"]:
            check(read(os.path.join(outside, name)) == b"outside, untouched\n",
                  "wrote through " + name)
        check(read(os.path.join(dest, "hard.txt")) == b"from the archive\n", "hard.txt")
        check(not os.path.islink(os.path.join(dest, "soft.txt")), "the link is still there")
        check(read(os.path.join(dest, "soft.txt")) == b"from the archive too\n", "soft.txt")
        check(os.stat(os.path.join(outside, "kept-hard.txt")).st_nlink == 1, "still hard-linked")
        check(leftovers(dest) == [], "temporary files left: %r" % leftovers(dest))


# What stands at the name of a later file of a folder that an earlier file was written to, and
# what --force and no --force each make of it: the message, or what the name then holds.
LATER_IN_A_FOLDER = [
    # name, what is there, without --force, with --force
    ("file.txt", "file", "file.txt exists (use --force", "archive"),
    ("folder.txt", "folder", "folder.txt is a folder", "folder.txt is a folder"),
    ("link.txt", "link", "link.txt exists (use --force", "archive"),
    ("self.tar", "archive", "self.tar exists (use --force", "is the archive being read"),
    ("new.txt", None, "archive", "archive"),
]


def case_later_files_of_a_folder_meet_what_is_there(host, root):
    if host.emulator:
        raise Skip("links made on the Unix side are no Windows links to the program")
    dest, outside = os.path.join(root, "dest"), os.path.join(root, "outside")
    archive = os.path.join(root, "later.tar")
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "d/first.txt", b"first\n")
        for name, _, _, _ in LATER_IN_A_FOLDER:
            add_member(tar, "d/" + name, b"from the archive: " + name.encode() + b"\n")
        # Spelt otherwise, the same folder: looked at afresh, and written.
        add_member(tar, "d//spelt.txt", b"spelt\n")
        add_member(tar, "./d/dot.txt", b"dot\n")
    for force, kind, jobs in [(f, k, j) for f in [[], ["--force"]] for k in REPLACEMENT_KINDS
                              for j in ["1", "4"]]:
        what = "%r %r --jobs %s" % (force, kind, jobs)
        folder = os.path.join(dest, "d")
        os.makedirs(folder)
        os.makedirs(outside, exist_ok=True)
        with open(os.path.join(outside, "target"), "wb") as f:
            f.write(b"outside, untouched\n")
        shutil.copy(archive, os.path.join(folder, "self.tar"))
        with open(os.path.join(folder, "file.txt"), "wb") as f:
            f.write(b"from before\n")
        os.makedirs(os.path.join(folder, "folder.txt"))
        os.symlink(os.path.join(outside, "target"), os.path.join(folder, "link.txt"))
        done = host.run("extract", "dest/d/self.tar", "--all", "-C", "dest", "--jobs", jobs,
                        *force, env=kind)
        for name, before, refused, forced in LATER_IN_A_FOLDER:
            outcome = forced if force else refused
            path = os.path.join(folder, name)
            if outcome == "archive":
                check(not os.path.islink(path) and
                      read(path) == b"from the archive: " + name.encode() + b"\n",
                      "%s: %s not written" % (what, name))
            else:
                check(outcome in done.err, "%s: %s: %r" % (what, name, done.err))
        check(read(os.path.join(folder, "spelt.txt")) == b"spelt\n", what + ": spelt.txt")
        check(read(os.path.join(folder, "dot.txt")) == b"dot\n", what + ": dot.txt")
        check(read(os.path.join(folder, "self.tar")) == read(archive), what + ": the archive")
        check(force or read(os.path.join(folder, "file.txt")) == b"from before\n", what)
        check(read(os.path.join(outside, "target")) == b"outside, untouched\n",
              what + ": wrote through the link")
        check(leftovers(dest) == [], "%s: temporary files left: %r" % (what, leftovers(dest)))
        shutil.rmtree(dest)
        shutil.rmtree(outside)


def case_the_archive_is_never_a_target(host, root):
    dest = os.path.join(root, "dest")
    os.makedirs(dest)
    archive = os.path.join(dest, "self.tar")
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "self.tar", b"an entry named as the archive\n")
        add_member(tar, "other.txt", b"other\n")
    before = read(archive)
    done = host.run("extract", "dest/self.tar", "--all", "-C", "dest", "--force")
    expect_messages(done, 1, "self.tar: not extracted:", "is the archive being read")
    check(read(archive) == before, "the archive changed")
    check(read(os.path.join(dest, "other.txt")) == b"other\n", "other.txt")
    done = host.run("extract", "dest/self.tar", "other.txt", "-o", "dest/self.tar", "--force")
    expect_one_line_error(done, 1, "is the archive being read")
    if not host.emulator:
        os.link(archive, os.path.join(root, "alias.tar"))
        done = host.run("extract", "dest/self.tar", "other.txt", "-o", "alias.tar", "--force")
        expect_one_line_error(done, 1, "is the archive being read")
    check(read(archive) == before, "the archive changed")
    check(leftovers(dest) == [] and leftovers(root) == [], "temporary files left")


def case_failed_extraction_leaves_no_temporary_file(host, root):
    archive = gnu_tar(root, "archive.tar", "gnu")
    data = read(os.path.join(root, archive))
    doc = json.loads(host.run("list", "--json", archive).out)
    start = [e for e in doc["entries"] if e["name"] == "./big.bin"][0]["position"]["restart"]
    with open(os.path.join(root, "cut.tar"), "wb") as f:
        f.write(data[: start + 512 + BIG_SIZE // 2])
    os.makedirs(os.path.join(root, "dest"))
    for target in [["-C", "dest"], ["-o", "dest/big.out"]]:
        done = host.run("extract", "cut.tar", "./big.bin", *target)
        check(done.returncode == 1, "exit %d: %s" % (done.returncode, done.err))
        check(os.listdir(os.path.join(root, "dest")) == [], "left %r" % os.listdir(root + "/dest"))
    for target in [["-C", "dest"], ["-o", "dest/big.out"]]:
        done = host.run("extract", archive, "./big.bin", *target,
                        env={"KELPA_HOST_TEST_INTERRUPT_AT": "2"})
        check(done.returncode == 130, "exit %d: %s" % (done.returncode, done.err))
        check(os.listdir(os.path.join(root, "dest")) == [], "left %r" % os.listdir(root + "/dest"))


def case_failed_file_leaves_no_folders_made_for_it(host, root):
    # The last file's data is cut short: the folders made for it go with it, the one that was
    # there before stays, and so does the folder that a file of the archive fills.
    payload = content(5, BIG_SIZE)
    members = [("kept/ok.txt", b"fine\n"), ("made/for/it/cut.bin", payload)]
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    data = buf.getvalue()
    with open(os.path.join(root, "cut.tar"), "wb") as f:
        f.write(data[: 3 * 512 + BIG_SIZE // 2])
    dest = os.path.join(root, "dest")
    os.makedirs(os.path.join(dest, "made"))
    size = os.path.getsize(os.path.join(root, "cut.tar"))
    for jobs in ["1", "2"]:
        done = host.run("extract", "cut.tar", "--all", "-C", "dest", "--jobs", jobs, "--stats")
        check(done.returncode == 1, "exit %d: %s" % (done.returncode, done.err))
        check("cut.bin" in done.err, "no failure told: %r" % done.err)
        # Tried once: a file that fails for a reason of its own is not taken again because
        # its own folders went with it (which, with threads, took them from the others too).
        found = re.search(r"the filter read (\d+) bytes of input", done.err)
        check(found and int(found.group(1)) < 2 * size, "read %r of %d" % (done.err, size))
        left = sorted(os.path.relpath(os.path.join(path, name), dest).replace(os.sep, "/")
                      for path, dirs, names in os.walk(dest) for name in dirs + names)
        check(left == ["kept", "kept/ok.txt", "made"], "left %r" % left)
        shutil.rmtree(os.path.join(dest, "kept"))


def peak_memory(host, *args):
    """The program's peak resident set, in bytes, from the rusage of its own process."""
    process = subprocess.Popen(host.command(*args), cwd=host.folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss * 1024, process.returncode


def case_long_names_cost_memory_linear_in_their_length(host, root):
    if host.emulator:
        raise Skip("the memory of wine's process is wine's, not the program's")
    if b"__asan_init" in read(host.program):
        raise Skip("the sanitizer keeps freed memory and shadows the rest")
    # A name of megabytes made of folders one letter deep: as many folders as bytes / 2. What
    # the extraction adds to the listing's own peak (the names it holds) must be a few times
    # the name, at any --jobs; it was the name's size for every one of its folders. One of
    # those copies is the path of each file written, kept so that a later copy of a name
    # replaces the file its earlier copy made, and a file from before the run stays.
    cases = [("pax.tar", tarfile.PAX_FORMAT, 1024 * 1024), ("gnu.tar", tarfile.GNU_FORMAT,
                                                          16 * 1024 * 1024 - 1)]
    for archive, form, length in cases:
        name = "a/" * ((length - 1) // 2) + "f"
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=form) as t:
            info = tarfile.TarInfo(name)
            info.size = 3
            t.addfile(info, io.BytesIO(b"abc"))
        with open(os.path.join(root, archive), "wb") as f:
            f.write(buf.getvalue())
        archive = compress(root, archive, 16)
        listed, status = peak_memory(host, "list", archive)
        check(status == 0, "list %s: exit %d" % (archive, status))
        for jobs in ["1", "2", "4"]:
            os.makedirs(os.path.join(root, "dest"))
            peak, status = peak_memory(host, "extract", archive, "--all", "-C", "dest",
                                       "--jobs", jobs)
            check(status == 1, "%s --jobs %s: exit %d" % (archive, jobs, status))
            check(peak - listed <= 7 * length,
                  "%s --jobs %s: %d MB beside the listing's %d MB for a name of %d MB" %
                  (archive, jobs, (peak - listed) >> 20, listed >> 20, length >> 20))
            check(os.listdir(os.path.join(root, "dest")) == [], "folders left behind")
            shutil.rmtree(os.path.join(root, "dest"))


def case_extract_all_takes_the_later_copy(host, root):
    later = MTIME + 86400
    with tarfile.open(os.path.join(root, "twice.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "dup.txt", b"first\n")
        add_member(tar, "sub/kept.txt", b"kept\n")
        info = tarfile.TarInfo("dup.txt")
        info.size, info.mtime = 7, later
        tar.addfile(info, io.BytesIO(b"second\n"))
    compress(root, "twice.tar")
    for archive in ["twice.tar", "twice.tar.Z"]:
        dest = os.path.join(root, "dest-" + archive)
        expect_ok(host.run("extract", archive, "--all", "-C", dest, "--force"), archive)
        check(read(os.path.join(dest, "dup.txt")) == b"second\n", "the later entry wins")
        check(int(os.stat(os.path.join(dest, "dup.txt")).st_mtime) == later, "mtime of dup.txt")
        check(int(os.stat(os.path.join(dest, "sub/kept.txt")).st_mtime) == MTIME, "mtime")
        shutil.rmtree(dest)
        done = host.run("extract", archive, "--all", "-C", dest)
        # The archive's own earlier copy is no file "from before": the later one replaces it.
        expect_ok(done, archive + " without --force")
        check(read(os.path.join(dest, "dup.txt")) == b"second\n", "without --force too")
        done = host.run("extract", archive, "dup.txt", "-C", dest)
        expect_messages(done, 1, "dup.txt exists (use --force", "2 of 2 entries not extracted")


# (what stands at d3 before the run, options, exit status, a message, what d3 is after it):
# a file this run wrote where a later entry needs a folder gives way to the folder; one that was
# there before the run does only with --force, and a link is never followed.
IN_THE_WAY = [
    (None, [], 0, None, "folder"),
    (None, ["--force"], 0, None, "folder"),
    ("file", [], 1, "d3 is in the way and is not a folder", "file"),
    ("file", ["--force"], 0, None, "folder"),
    ("link", [], 1, "passes through a symbolic link", "link"),
    ("link", ["--force"], 0, None, "folder"),  # the link replaced by this run's file, then that
]


def case_a_file_this_run_wrote_gives_way_to_a_folder(host, root):
    # A damaged stretch can decode into a header of a file "./d3" where later entries need the
    # folder d3; enough entries lie between for the threads to take them in other batches.
    with tarfile.open(os.path.join(root, "way.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "./d3", b"a stray file\n")
        for i in range(70):
            add_member(tar, "./other/f%02d.txt" % i, content(i, 3000))
        add_member(tar, "./d3/a.txt", b"a\n")
        add_member(tar, "./d3/sub/b.txt", b"b\n")
    shutil.copy(os.path.join(root, "way.tar"), os.path.join(root, "way10.tar"))
    archives = ["way.tar", compress(root, "way10.tar", 10)]
    rows = IN_THE_WAY if not host.emulator else [r for r in IN_THE_WAY if r[0] != "link"]
    outside = os.path.join(root, "outside")
    os.makedirs(outside)
    for archive in archives:
        for before, options, status, message, after in rows:
            runs = []
            for jobs in ["1", "4"]:
                dest = os.path.join(root, "dest")
                os.makedirs(dest)
                if before == "file":
                    with open(os.path.join(dest, "d3"), "wb") as f:
                        f.write(b"from before\n")
                    os.utime(os.path.join(dest, "d3"), (MTIME, MTIME))  # the same in each run
                elif before == "link":
                    os.symlink(outside, os.path.join(dest, "d3"))
                done = host.run("extract", archive, "--all", "-C", "dest", "--jobs", jobs,
                                *options)
                what = "%s %r before, %r --jobs %s" % (archive, before, options, jobs)
                check(done.returncode == status, "%s: exit %d: %s" % (what, done.returncode,
                                                                      done.err))
                check(message is None or message in done.err, "%s: %r" % (what, done.err))
                d3 = os.path.join(dest, "d3")
                kind = ("link" if os.path.islink(d3) else "folder" if os.path.isdir(d3) else
                        "file")
                check(kind == after, "%s: d3 is a %s" % (what, kind))
                if after == "folder":
                    check(read(os.path.join(d3, "a.txt")) == b"a\n" and
                          read(os.path.join(d3, "sub", "b.txt")) == b"b\n", what)
                elif after == "file":
                    check(read(d3) == b"from before\n", "%s: the file from before changed" % what)
                check(os.listdir(outside) == [], "%s: wrote through the link" % what)
                runs.append((done.returncode, done.err, tree_state(dest)))
                shutil.rmtree(dest)
            check(runs[0] == runs[1], "%s %r %r: --jobs 4 unlike --jobs 1" % (archive, before,
                                                                              options))


def tree_files(folder):
    """Every file under folder: relative name -> (bytes, whole-second modification time)."""
    files = {}
    for path, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(path, name)
            files[os.path.relpath(full, folder)] = (read(full), int(os.stat(full).st_mtime))
    return files


def case_extract_all_decodes_the_input_about_twice(host, root):
    # Many small files: taken out one at a time, each would be decoded again from its restart
    # point. 10-bit codes put a restart point every few KiB, 16-bit ones hardly any. A name is
    # written twice, far apart, so the later copy must still win.
    rng = random.Random(5)
    with tarfile.open(os.path.join(root, "many.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "twice.txt", b"the first copy\n")
        for i in range(400):
            add_member(tar, "d%02d/f%03d.txt" % (i % 7, i),
                       b"".join(rng.choice([b"kelpa ", b"entry ", b"block\n", b"%d " % i])
                                for _ in range(rng.randint(0, 600))))
        info = tarfile.TarInfo("twice.txt")
        info.size, info.mtime = 15, MTIME + 3600
        tar.addfile(info, io.BytesIO(b"the later copy\n"))
    tar_dest = os.path.join(root, "by-tar")
    os.makedirs(tar_dest)
    subprocess.run(["tar", "-xf", os.path.join(root, "many.tar"), "-C", tar_dest], check=True)
    expected = tree_files(tar_dest)
    check(expected["twice.txt"][0] == b"the later copy\n", "tar: %r" % (expected["twice.txt"],))
    for bits in [10, 16]:
        archive = "many-%d.tar.Z" % bits
        shutil.copy(os.path.join(root, "many.tar"), os.path.join(root, archive[:-2]))
        compress(root, archive[:-2], bits)
        size = os.path.getsize(os.path.join(root, archive))
        dest = "dest-%d" % bits
        done = host.run("extract", archive, "--all", "--force", "-C", dest, "--stats")
        expect_ok(done, archive)
        found = re.search(r"the filter read (\d+) bytes of input", done.err)
        check(found, "no --stats line: %r" % done.err)
        count = int(found.group(1))
        check(size <= count <= 3 * size, "%s: read %d bytes of %d" % (archive, count, size))
        got = tree_files(os.path.join(root, dest))
        check(got == expected, "%s: differs from tar -x in %r" % (archive, sorted(
            name for name in set(got) | set(expected) if got.get(name) != expected.get(name))))


def tree_state(folder):
    """Everything under folder as a user sees it: each folder, each file's bytes, whole-second
    modification time and permission bits, each link's target."""
    state = {}
    for path, dirs, names in os.walk(folder):
        for name in dirs + names:
            full = os.path.join(path, name)
            rel = os.path.relpath(full, folder)
            info = os.lstat(full)
            if os.path.islink(full):
                state[rel] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                state[rel] = ("folder", info.st_mode & 0o7777)
            else:
                state[rel] = ("file", read(full), int(info.st_mtime), info.st_mode & 0o7777)
    return state


def threads_archive(root, native=True):
    """An archive whose entries fall into batches of 64 (a raw archive's) or of one restart
    point: names that meet on disk at the end of a slow batch and the start of the next (one
    name twice, a file where a folder is wanted and the other way round), many small files, a
    hard link to a file of another batch, a symbolic link, a folder, names beyond 100 and 512
    characters, unsafe names, and a sparse file appended by GNU tar. The name beyond 512
    characters is left out for the Windows build under wine, where a path that long can be
    created but not renamed or removed."""
    rng = random.Random(11)
    archive = os.path.join(root, "threads.tar")
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
        for i in range(60):
            add_member(tar, "slow/f%02d.bin" % i, content(100 + i, 30000))
        add_member(tar, "dirfirst/inner.txt", b"inside\n")
        add_member(tar, "clash", b"a file where a later entry wants a folder\n")
        add_member(tar, "dup.txt", b"the first\n")
        add_member(tar, "hard-target.txt", b"linked from a later batch\n")
        info = tarfile.TarInfo("dup.txt")
        info.size, info.mtime = 11, MTIME + 7200
        tar.addfile(info, io.BytesIO(b"the second\n"))
        add_member(tar, "clash/inner.txt", b"written: the file clash gives way\n")
        add_member(tar, "dirfirst", b"refused: dirfirst is a folder\n")
        for i in range(240):
            add_member(tar, "d%02d/f%03d.txt" % (i % 9, i), b"".join(
                rng.choice([b"kelpa ", b"thread ", b"batch\n", b"%d " % i])
                for _ in range(rng.randint(0, 500))))
        for kind, name, target in [(tarfile.LNKTYPE, "hard-link", "hard-target.txt"),
                                   (tarfile.SYMTYPE, "soft-link", "dup.txt"),
                                   (tarfile.DIRTYPE, "a-folder", "")]:
            info = tarfile.TarInfo(name)
            info.type, info.linkname, info.mtime = kind, target, MTIME
            tar.addfile(info)
        add_member(tar, "long/" + "a-folder-name-of-some-length-" * 4 + "/" + "b" * 120, b"long\n")
        if native:
            add_member(tar, "long/" + ("c" * 200 + "/") * 3 + "d" * 200, b"a name beyond 512\n")
        add_member(tar, "../escaped.txt", b"escaped\n")
        add_member(tar, "via-link/planted.txt", b"planted\n")
    tree = os.path.join(root, "threads-tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "sparse.img"), "wb") as f:
        f.truncate(1 << 20)
        f.seek(300000)
        f.write(b"data inside the holes" * 100)
    os.utime(os.path.join(tree, "sparse.img"), (MTIME, MTIME))
    subprocess.run(["tar", "--format=gnu", "--sparse", "--owner=0", "--group=0", "-C", tree,
                    "-rf", archive, "sparse.img"], check=True)
    return "threads.tar"


def case_extract_all_in_threads_matches_one_thread(host, root):
    raw = threads_archive(root, not host.emulator)
    data = read(os.path.join(root, raw))
    with open(os.path.join(root, "cut.tar"), "wb") as f:
        f.write(data[: len(data) - 60000])  # in the small files after the clashes
    archives = [raw, "cut.tar"]
    for bits in [10, 16]:
        shutil.copy(os.path.join(root, raw), os.path.join(root, "threads-%d.tar" % bits))
        archives.append(compress(root, "threads-%d.tar" % bits, bits))
    archives.append(compress(root, "cut.tar", 10))
    if host.few:
        archives = [raw, "threads-10.tar.Z"]
    outside = os.path.join(root, "outside")
    os.makedirs(outside)

    def run(archive, jobs, *options):
        folder = os.path.join(root, "dest")
        if not os.path.exists(folder):
            os.makedirs(folder)
            if not host.emulator:
                os.symlink(outside, os.path.join(folder, "via-link"))
        done = host.run("extract", archive, "--all", "-C", "dest", "--jobs", str(jobs), *options)
        return done.returncode, done.err, tree_state(folder)

    # Every run goes to the same folder, which the messages name: once into an empty folder,
    # once more over what that run left.
    for archive in archives:
        for options in [["--force"]] if host.few else [[], ["--force"]]:
            serial = [run(archive, 1, *options), run(archive, 1, *options)]
            shutil.rmtree(os.path.join(root, "dest"))
            check(serial[0][0] != 0 and "dup.txt" in serial[0][2] and
                  "d02/f029.txt" in serial[0][2] and "clash/inner.txt" in serial[0][2],
                  "%s %r: %r" % (archive, options, serial[0][:2]))
            for jobs in [8] if host.few else [3, 8]:
                for expected in serial:
                    got = run(archive, jobs, *options)
                    check(got[:2] == expected[:2], "%s %r --jobs %d: exit and messages %r, one "
                          "thread %r" % (archive, options, jobs, got[:2], expected[:2]))
                    check(got[2] == expected[2], "%s %r --jobs %d: tree differs in %r" % (
                        archive, options, jobs, sorted(n for n in set(got[2]) | set(expected[2])
                                                       if got[2].get(n) != expected[2].get(n))))
                shutil.rmtree(os.path.join(root, "dest"))
    check(os.listdir(outside) == [], "wrote through the link: %r" % os.listdir(outside))


def case_extract_all_in_threads_stops_cleanly(host, root):
    raw = threads_archive(root, not host.emulator)
    archives = [raw, compress(root, raw)]
    for archive in archives:
        expect_messages(host.run("extract", archive, "--all", "-C", "whole", "--jobs", "1",
                                 "--force"), 1, "2 of ")
        whole = tree_state(os.path.join(root, "whole"))
        # Ctrl-C in one thread stops them all: what is on disk is whole, nothing half-written
        # or temporary is left, and one message says so last.
        done = host.run("extract", archive, "--all", "-C", "dest", "--jobs", "4",
                        env={"KELPA_HOST_TEST_INTERRUPT_AT": "2"})
        check(done.returncode == 130, "%s: exit %d: %s" % (archive, done.returncode, done.err))
        lines = done.err.splitlines()
        check([l for l in lines if "cancelled" in l] == lines[-1:] and
              lines[-1].startswith("kelpa-host: cancelled"), "%s: %r" % (archive, lines))
        left = tree_state(os.path.join(root, "dest"))
        check(all(whole.get(name) == value for name, value in left.items()),
              "%s: unlike the whole extraction: %r" % (archive, sorted(
                  name for name, value in left.items() if whole.get(name) != value)))
        shutil.rmtree(os.path.join(root, "dest"))
        # What the user is told does not depend on which thread finished first.
        told = {}
        for more in ["--progress", "--stats"]:
            runs = []
            for _ in range(2):
                runs.append(host.run("extract", archive, "--all", "-C", "dest", "--jobs", "4",
                                     more))
                shutil.rmtree(os.path.join(root, "dest"))
            check(runs[0].returncode == runs[1].returncode == 1 and runs[0].err == runs[1].err,
                  "%s %s: %r then %r" % (archive, more, runs[0].err[-300:], runs[1].err[-300:]))
            told[more] = runs[0].err
        check(re.search(r"extracting +\[#+\] 100%", told["--progress"]), "--progress: %r" %
              told["--progress"][-300:])
        check(re.search(r"the filter read \d+ bytes of input: \d+ listing, \d+ extracting in 4 "
                        r"threads", told["--stats"]), "--stats: %r" % told["--stats"][-300:])
        shutil.rmtree(os.path.join(root, "whole"))


# --- Inputs and options ----------------------------------------------------------------------

def case_pipes_fifos_and_dashes(host, root):
    archive = gnu_tar(root, "archive.tar", "gnu")
    data = read(os.path.join(root, archive))
    expected = host.run("list", archive).out
    piped = subprocess.run(host.command("list", "-"), input=data, cwd=root, capture_output=True,
                           timeout=120)
    check(piped.returncode == 0 and piped.stdout.replace(b"\r\n", b"\n") == expected,
          "list - : %r %r" % (piped.stdout[:80], piped.stderr))
    piped = subprocess.run(host.command("extract", "-", "./sub/nested.txt", "--stdout"),
                           input=compress_bytes(root, data), cwd=root, capture_output=True,
                           timeout=120)
    check(piped.returncode == 0 and piped.stdout == FILES["sub/nested.txt"],
          "extract from a compressed pipe: %r" % piped.stderr)
    # "--" ends the options: a file whose name starts with "-".
    shutil.copy(os.path.join(root, archive), os.path.join(root, "-dash.tar"))
    expect_ok(host.run("list", "--", "-dash.tar"), "list -- -dash.tar")
    expect_one_line_error(host.run("list", "-dash.tar"), 2, "unknown option -dash.tar")
    if host.emulator:
        return  # a Unix FIFO is no pipe to a Windows program
    fifo = os.path.join(root, "archive.fifo")
    os.mkfifo(fifo)
    program = subprocess.Popen(host.command("list", "archive.fifo"), cwd=root,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(fifo, "wb") as f:
        f.write(data)
    out, err = program.communicate(timeout=120)
    check(program.returncode == 0 and out == expected, "list of a FIFO: %r" % err)


def case_standard_input_spool_honours_tmpdir_and_shows_progress(host, root):
    if host.emulator:
        raise Skip("TMPDIR, a terminal and /proc are the native build's")
    archive = gnu_tar(root, "archive.tar", "gnu")
    data = read(os.path.join(root, archive))
    spool = os.path.join(root, "spool")
    os.makedirs(spool)
    # The copy goes to TMPDIR: a folder that does not exist makes it fail, and says where.
    done = host.run("list", "-", env={"TMPDIR": os.path.join(root, "none")}, input=data)
    expect_one_line_error(done, 1, "-: cannot copy it to a temporary file in " +
                          os.path.join(root, "none"))
    # While it copies, the program holds a file in TMPDIR that has no name any more; a copy that
    # takes more than a few seconds tells its progress on a terminal, and nothing elsewhere.
    for terminal in [True, False]:
        if terminal:
            reader, writer = pty.openpty()
            err = writer
        else:
            err = subprocess.PIPE
        program = subprocess.Popen(host.command("list", "-"), cwd=root, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=err,
                                   env=dict(os.environ, TMPDIR=spool))
        half = len(data) // 2
        program.stdin.write(data[:half])
        program.stdin.flush()
        time.sleep(3)
        fds = os.path.join("/proc", str(program.pid), "fd")
        held = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
        program.stdin.write(data[half:])
        program.stdin.close()
        out = program.stdout.read()
        program.wait(timeout=60)
        if terminal:
            os.close(writer)
            shown = b""
            while True:
                try:
                    chunk = os.read(reader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            os.close(reader)
            text = shown.decode("utf-8", "replace")
            check("copying standard input to a temporary file:" in text and "MiB" in text,
                  "no progress on the terminal: %r" % text)
        else:
            text = program.stderr.read().decode()
            check(text == "", "progress where stderr is no terminal: %r" % text)
        check(program.returncode == 0, "exit %d: %r" % (program.returncode, text))
        check(len(out.splitlines()) == len(FILES), "listing %r" % out)
        check(any(h.startswith(spool + "/kelpa-input-") and h.endswith("(deleted)") for h in held),
              "no nameless copy in TMPDIR: %r" % held)
        check(os.listdir(spool) == [], "left in TMPDIR: %r" % os.listdir(spool))


def compress_bytes(root, data):
    path = os.path.join(root, "piped.tar")
    with open(path, "wb") as f:
        f.write(data)
    return read(os.path.join(root, compress(root, "piped.tar")))


def case_other_compressions_are_named(host, root):
    magics = {"gzip": b"\x1f\x8b\x08\x00", "bzip2": b"BZh91AY&SY", "xz": b"\xfd7zXZ\x00\x00\x04",
              "zstd": b"\x28\xb5\x2f\xfd\x04\x00"}
    for kind, magic in magics.items():
        name = "archive.tar." + kind
        with open(os.path.join(root, name), "wb") as f:
            f.write(magic + bytes(random.Random(7).getrandbits(8) for _ in range(2000)))
        expect_one_line_error(host.run("list", name), 1,
                              "%s: %s-compressed: kelpa reads TAR and .Z" % (name, kind))


def case_list_json_uses_one_set_of_keys(host, root):
    owners = {"ustar": ("alice", "staff"), "gnu": ("1000", "50")}
    for fmt, (owner, group) in owners.items():
        archive = compress(root, gnu_tar(root, "archive-%s.tar" % fmt, fmt))
        lines = host.run("list", "--json-lines", archive)
        expect_ok(lines, "--json-lines")
        objects = [json.loads(line) for line in lines.out.splitlines()]
        entries, summary = objects[:-1], objects[-1]
        check(summary["count"] == len(FILES) and summary["complete"] is True, "summary %r" % summary)
        check(summary["typeName"] == "Tar", "summary %r" % summary)
        document = json.loads(host.run("list", "--json", archive).out)["entries"]
        check(entries == document, "the two forms differ: %r / %r" % (entries[0], document[0]))
        for entry in entries:
            check(entry["owner"] == owner and entry["group"] == group, "%s: %r" % (fmt, entry))
            check(set(entry) >= {"index", "at", "name", "size", "modified", "owner", "group"},
                  "keys %r" % sorted(entry))
    for form in ["--json", "--json-lines"]:
        failed = host.run("list", form, "missing.tar")
        check(failed.returncode == 1, "exit %d" % failed.returncode)
        error = json.loads(failed.out)
        check(error["complete"] is False and "cannot open" in error["error"], "%r" % error)


def case_extract_by_name_stops_reading_at_the_entry(host, root):
    # A big compressed archive: the first entries small, then much data behind them.
    with tarfile.open(os.path.join(root, "big.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        add_member(tar, "first.txt", b"first\n")
        add_member(tar, "second.txt", b"second\n")
        for i in range(40):
            add_member(tar, "bulk-%02d.bin" % i, content(100 + i, 100000))
        add_member(tar, "last.txt", b"last\n")
    archive = compress(root, "big.tar")
    size = os.path.getsize(os.path.join(root, archive))

    def bytes_read(*args):
        done = host.run(*args, "--stats")
        check(done.returncode == 0, "%r: %s" % (args, done.err))
        found = re.search(r"the filter read (\d+) bytes of input", done.err)
        check(found, "no --stats line: %r" % done.err)
        return int(found.group(1)), done

    whole, _ = bytes_read("list", archive)
    check(whole >= size, "a listing reads the archive: %d of %d" % (whole, size))
    # By index the listing stops at the entry; by name it goes on, as a later copy would win.
    for args, whole_read in [(("--index", "0", "-o", "first.out"), False),
                             (("--index", "1", "-o", "second.out"), False),
                             (("first.txt", "second.txt", "-C", "two"), True)]:
        count, _ = bytes_read("extract", archive, *args)
        check((count >= size) if whole_read else (count < size // 10),
              "%r read %d of %d bytes" % (args, count, size))
    check(read(os.path.join(root, "first.out")) == b"first\n", "first.txt")
    check(read(os.path.join(root, "second.out")) == b"second\n", "second.txt")
    check(read(os.path.join(root, "two", "second.txt")) == b"second\n", "two/second.txt")
    count, _ = bytes_read("extract", archive, "last.txt", "--stdout")
    check(count >= size, "the last entry needs the whole archive")


# --- tar's habits ----------------------------------------------------------------------------

HABIT_FILES = [("a.txt", b"a\n"), ("sub/b.txt", b"b\n"), ("sub/deep/c.txt", b"c\n"),
               ("other/d.bin", b"d\n"), ("42", b"forty-two\n"), ("dup.txt", b"first\n"),
               ("dup.txt", b"second\n")]


def habits_tar(root):
    """Folders, a link and a name given twice beside the files, as tar writes them."""
    path = os.path.join(root, "habits.tar")
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        for folder in ["sub", "sub/deep", "other"]:
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, MTIME
            tar.addfile(info)
        for name, data in HABIT_FILES:
            add_member(tar, name, data)
        link = tarfile.TarInfo("link-to-a")
        link.type, link.linkname, link.mtime = tarfile.SYMTYPE, "a.txt", MTIME
        tar.addfile(link)
    return "habits.tar"


def regular_files(folder):
    """Every regular file under folder, by its relative name: what kelpa extracts of a tree."""
    return {name: data for name, (data, _) in tree_files(folder).items()
            if not os.path.islink(os.path.join(folder, name))}


def tar_names(output):
    """tar -t's or tar -xv's names without the folders, which kelpa does not list."""
    return [line for line in output.decode().splitlines() if not line.endswith("/") and
            line != "link-to-a"]


# (kelpa's words, GNU tar's words for the same choice): list --names against tar -t.
LIST_HABITS = [
    ([], []),
    (["sub"], ["sub"]),
    (["sub/"], ["sub/"]),
    (["*.txt"], ["--wildcards", "*.txt"]),  # '*' matches '/' too
    (["sub/?.txt"], ["--wildcards", "sub/?.txt"]),
    (["[ab].txt", "o*"], ["--wildcards", "[ab].txt", "o*"]),
    (["42"], ["42"]),  # a word of digits is a name
    (["--exclude", "sub"], ["--exclude", "sub"]),
    (["--exclude=*.txt"], ["--exclude=*.txt"]),
    (["--exclude", "b.txt", "sub"], ["--exclude", "b.txt", "sub"]),  # unanchored
    (["--exclude=sub/*"], ["--exclude=sub/*"]),
]

# (kelpa's words after the archive, GNU tar's after -f ARCHIVE): the regular files written
# under a folder, and what stdout holds.
EXTRACT_HABITS = [
    (["--all"], []),
    (["sub"], ["sub"]),
    (["*.txt"], ["--wildcards", "*.txt"]),
    (["--all", "--exclude", "deep"], ["--exclude", "deep"]),
    (["--strip-components=1", "sub"], ["--strip-components=1", "sub"]),
    (["--all", "--strip-components", "1"], ["--strip-components", "1"]),
    (["dup.txt"], ["dup.txt"]),  # the last copy wins
    (["--all", "--jobs=2"], []),
    (["42"], ["42"]),
    (["-v", "sub"], ["-v", "sub"]),
    (["--verbose", "--all"], ["--verbose"]),
    (["-O", "dup.txt"], ["-O", "dup.txt"]),  # every copy, in the archive's order
    (["--to-stdout", "--all"], ["--to-stdout"]),
    (["-vO", "sub"], ["-vO", "sub"]),  # the names go to stderr then
]

# Usage errors: (words, what the one line says).
WRONG_OPTIONS = [
    (["list", "x.tar", "--all"], "--all is an option of extract, not of list"),
    (["list", "x.tar", "-C", "/nonexistent"], "-C is an option of extract, not of list"),
    (["list", "x.tar", "--jobs=3"], "--jobs is an option of extract, not of list"),
    (["list", "x.tar", "--stdout"], "--stdout is an option of extract, not of list"),
    (["extract", "x.tar", "--all", "--json"], "--json is an option of list, not of extract"),
    (["extract", "x.tar", "--all", "--names"], "--names is an option of list, not of extract"),
    (["extract", "x.tar", "--frobnicate"], "unknown option --frobnicate"),
    (["extract", "x.tar", "--jobs=0", "--all"], "--jobs takes a number of threads"),
    (["extract", "x.tar", "--strip-components=-1", "--all"], "--strip-components takes"),
    (["extract", "x.tar", "--at=0:0", "--exclude", "a", "-O"], "--at takes one entry"),
    (["extract", "x.tar", "a", "b", "-o", "out"], "-o FILE takes exactly one entry"),
    (["list", "x.tar", "--json", "--names"], "exclude one another"),
]


def told_archives(root):
    """Archives for the messages: folders and links beside files, a damaged header, damaged codes,
    inputs cut inside an entry. Returns the offsets of the members that the messages name."""
    path = os.path.join(root, "told.tar")
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        for folder in ["sub", "sub/deep"]:
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, MTIME
            tar.addfile(info)
        add_member(tar, "sub/a.txt", b"a" * 10)
        for kind, name in [(tarfile.SYMTYPE, "l"), (tarfile.LNKTYPE, "h")]:
            link = tarfile.TarInfo(name)
            link.type, link.linkname, link.mtime = kind, "sub/a.txt", MTIME
            tar.addfile(link)
        add_member(tar, "big.bin", content(3, BIG_SIZE))
        add_member(tar, "z.txt", b"z\n")
    with tarfile.open(path) as tar:
        at = {m.name: m.offset for m in tar.getmembers()}
    data = read(path)
    damaged = bytearray(data)
    damaged[at["sub/a.txt"]:at["sub/a.txt"] + 512] = bytes(
        random.Random(7).getrandbits(8) for _ in range(512))
    cut = at["big.bin"] + 512 + BIG_SIZE // 2
    for name, body in [("damaged.tar", damaged), ("cut.tar", data[:cut])]:
        with open(os.path.join(root, name), "wb") as f:
            f.write(body)
    compress(root, "told.tar")
    compress(root, "damaged.tar")
    packed = read(os.path.join(root, "told.tar.Z"))
    codes = bytearray(packed)
    codes[len(codes) // 2:len(codes) // 2 + 64] = b"\xff" * 64  # no valid code stream
    for name, body in [("codes.tar.Z", codes), ("cut.tar.Z", packed[:len(packed) // 2])]:
        with open(os.path.join(root, name), "wb") as f:
            f.write(body)
    return {"a": at["sub/a.txt"], "a_data": at["sub/a.txt"] + 512, "half": BIG_SIZE // 2,
            "big": BIG_SIZE}


PASSED = "told.tar: 2 folders, 1 symbolic link, 1 hard link passed over: kelpa extracts regular files"

# What a user is told of the archive, in one cause and with the place: (kelpa's words, exit
# status, what stderr holds, GNU tar's words or None where it has no such case, what tar says).
# tar names neither the place of a damaged header nor the entry an input ends inside.
TOLD = [
    (["extract", "told.tar", "--all", "-C", "all-1", "--jobs=1"], 0, [PASSED], None, None),
    (["extract", "told.tar", "--all", "-C", "all-n"], 0, [PASSED], None, None),
    (["extract", "told.tar", "--all", "-C", "all-3", "--jobs=3"], 0, [PASSED], None, None),
    (["extract", "told.tar.Z", "--all", "-O"], 0, [PASSED.replace(".tar", ".tar.Z")], None, None),
    (["list", "damaged.tar"], 1,
     ["a damaged header was passed over at byte {a} of the input;", "(filter error 272)"],
     ["-tf", "damaged.tar"], "Skipping to next header"),
    (["list", "damaged.tar.Z"], 1,
     ["a damaged header was passed over at decoded byte {a} (compressed offset "],
     ["-tZf", "damaged.tar.Z"], "Skipping to next header"),
    (["list", "codes.tar.Z"], 1,
     ["the compressed data is damaged at decoded byte ", "(compressed offset ", "error 274"],
     None, None),
    (["list", "cut.tar"], 1,
     ["listing failed after 2 entries: the input ended inside entry big.bin after {half} of its "
      "{big} bytes (filter error 9)"], ["-tf", "cut.tar"], "Unexpected EOF in archive"),
    (["list", "cut.tar.Z"], 1, ["the input ended inside entry big.bin after ", " of its {big} bytes"],
     ["-tZf", "cut.tar.Z"], "Unexpected EOF in archive"),
    (["extract", "cut.tar", "big.bin", "-C", "cut"], 1,
     ["big.bin: the input ended inside the entry after {half} of its {big} bytes"],
     ["-xf", "cut.tar", "big.bin"], "Unexpected EOF in archive"),
    (["extract", "told.tar", "--at", "{a_data}:0", "-o", "nothing"], 1,
     ["{a_data}:0: no entry at position {a_data}:0: no header starts there"], None, None),
    (["extract", "told.tar", "--at", "99999999:0", "-O"], 1,
     ["no entry at position 99999999:0: the input ends before it"], None, None),
    (["extract", "told.tar.Z", "--at", "3:1", "-O"], 1,
     ["no entry at position 3:1: no header starts there"], None, None),
]


def case_tar_habits_match_gnu_tar(host, root):
    archive = habits_tar(root)
    for words, tar_words in LIST_HABITS:
        done = host.run("list", "--names", archive, *words)
        expect_ok(done, "list %r" % words)
        expected = subprocess.run(["tar", "-tf", archive] + tar_words, cwd=root,
                                  capture_output=True, check=True).stdout
        check(done.out.decode().splitlines() == tar_names(expected),
              "list %r: %r, tar: %r" % (words, done.out, expected))
    for number, (words, tar_words) in enumerate(EXTRACT_HABITS):
        ours, theirs = os.path.join(root, "ours-%d" % number), os.path.join(root, "tar-%d" % number)
        os.makedirs(theirs)
        to_stdout = any(w in words for w in ["-O", "--to-stdout", "-vO"])
        done = host.run("extract", archive, *words, *([] if to_stdout else ["-C", ours]))
        expect_ok(done, "extract %r" % words)
        expected = subprocess.run(["tar", "-xf", os.path.join(root, archive)] + tar_words,
                                  cwd=theirs, capture_output=True, check=True)
        check(regular_files(ours) == regular_files(theirs),
              "extract %r wrote %r" % (words, regular_files(ours)))
        verbose = any(w in words for w in ["-v", "--verbose", "-vO"])
        # -v names each file on stdout, or on stderr when the bytes go to stdout, as tar does.
        names, tar_shown = ((done.err.encode(), expected.stderr) if to_stdout else
                            (done.out, expected.stdout))
        check(not verbose or tar_names(names) == tar_names(tar_shown),
              "%r: names %r, tar's %r" % (words, names, tar_shown))
        check(not to_stdout or done.out == expected.stdout,
              "%r: stdout %r, tar's %r" % (words, done.out, expected.stdout))
    # An operand that matches nothing: named after the rest is done, and exit 1 (tar: 2).
    done = host.run("extract", archive, "nothere", "sub", "-C", "partly")
    expect_messages(done, 1, "habits.tar: nothere: not found in archive")
    check(sorted(regular_files(os.path.join(root, "partly"))) == ["sub/b.txt", "sub/deep/c.txt"],
          "the rest is extracted")
    tar_done = subprocess.run(["tar", "-tf", archive, "nothere"], cwd=root, capture_output=True)
    check(b"nothere: Not found in archive" in tar_done.stderr, "tar: %r" % tar_done.stderr)
    listed = host.run("list", archive, "nothere", "a.txt", "--names")
    check(listed.returncode == 1 and listed.out == b"a.txt\n", "list: %r" % listed.out)
    # --index is the one way to an entry by its place; a word of digits never is one.
    expect_one_line_error(host.run("extract", archive, "0", "-O"), 1, "0: not found in archive")
    check(host.run("extract", archive, "--index=0", "-O").out == b"a\n", "--index=0")
    for words, fragment in WRONG_OPTIONS:
        expect_one_line_error(host.run(*words), 2, fragment)
    facts = told_archives(root)
    for words, status, fragments, tar_words, tar_says in TOLD:
        words = [w.format(**facts) for w in words]
        expect_messages(host.run(*words), status, *[f.format(**facts) for f in fragments])
        if tar_words is not None:
            theirs = subprocess.run(["tar"] + tar_words, cwd=root, capture_output=True)
            check(theirs.returncode == 2 and tar_says.encode() in theirs.stderr,
                  "tar %r: %d %r" % (tar_words, theirs.returncode, theirs.stderr))


def case_replacing_keeps_old_files_and_says_so(host, root):
    archive = gnu_tar(root, "archive.tar", "gnu")
    os.makedirs(os.path.join(root, "dest"))
    old = b"the old file\n"
    with open(os.path.join(root, "dest", "big.bin"), "wb") as f:
        f.write(old)
    # Without --force (or tar's --overwrite) a file from before the run stays.
    done = host.run("extract", archive, "big.bin", "-C", "dest")
    expect_one_line_error(done, 1, "exists (use --force")
    for kind in REPLACEMENT_KINDS:
        with open(os.path.join(root, "dest", "big.bin"), "wb") as f:
            f.write(old)
        for force in ["--force", "--overwrite"]:
            done = host.run("extract", archive, "big.bin", "-C", "dest", force,
                            env=dict(kind, KELPA_HOST_TEST_INTERRUPT_AT="3"))
            expect_one_line_error(done, 130, "cancelled; dest", "big.bin was kept as it was")
            check(read(os.path.join(root, "dest", "big.bin")) == old, "the old file is intact")
            check(leftovers(os.path.join(root, "dest")) == [], "temporary files left")
        expect_ok(host.run("extract", archive, "big.bin", "-C", "dest", "--overwrite", env=kind),
                  "--overwrite")
        check(read(os.path.join(root, "dest", "big.bin")) == FILES["big.bin"], "replaced")


def case_help_and_readme_document_every_option(host, root):
    done = host.run("--help")
    expect_ok(done, "--help")
    readme = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "README.md")).decode()
    words = ["list", "extract", "--json", "--json-lines", "--charset", "--index", "--all",
             "--force", "--stdout", "-o FILE", "-C DIR", "--at", "--jobs", "--progress",
             "--stats", "--filter", "--version", "--help", "KELPA_FILTER", "--", "UTF-8", "unicode",
             "0x101", "--names", "--exclude", "--strip-components", "-O", "-v", "--overwrite",
             "regular file", "modes are not kept"]
    for word in words:
        check(word in done.out.decode(), "--help lacks %r" % word)
        check(word in readme, "the README lacks %r" % word)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--few", action="store_true", help="fewer runs, for a slow build")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    root = os.path.join(args.work, args.case)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    emulator = [part for part in args.emulator.split(";") if part]
    try:
        CASES[args.case](Host(os.path.abspath(args.program), emulator, root, args.few), root)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    except Skip as skip:
        print("skipped: %s" % skip)
        return SKIPPED
    shutil.rmtree(root, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
