#!/usr/bin/env python3
"""Reads the archives of two public test suites with kelpa-host, GNU tar, bsdtar and tarfile, and
compares what each shows and writes.

The suites are Debian packages, read where the package puts them (dpkg tells where): Go's
archive/tar test data (golang-1.19-src) and Python's tarfile tests (libpython3.11-testsuite:
testtar.tar, recursion.tar and testtar.tar.xz). A .bz2 or .xz archive is decompressed here first,
as kelpa reads raw TAR and .Z only. Each archive is read raw and as `compress -c` output:

  kelpa-host  list --json (names, sizes, times, owners, position records), extract --all, and
              extract --at for each entry's position record
  GNU tar     -tv --full-time (and --numeric-owner) and -x; -Z for the compressed form
  bsdtar      -tv (and --numeric-owner) and -x; its listing shows no seconds, so its times are
              those of the files it wrote
  tarfile     each regular member's fields and bytes; it reads no .Z, so the compressed form's
              results are those of the raw archive that `uncompress` gives back

For every regular file (GNU tar: '-' and 'C'; bsdtar: '-' but a hard link; tarfile: isreg()) the
fields compared are the name, size, time, owner, group and bytes; for every archive, whether the
listing reports damage (its exit status; tarfile's exceptions are not counted, as tarfile stops
without a word at a header that fails its check past the first). Entries are paired by their
names in order. kelpa must show what at least one peer shows, field by field, list every
regular file that a peer lists, and report damage where GNU tar or bsdtar does, and only there;
its extract --all must write what extract --at writes. What differs otherwise is a disagreement,
printed with the archive, the form, the field and each tool's value, and classified by two
tables:

  BY_DESIGN    what kelpa reads differently on purpose, the reason beside each rule
  KNOWN_WORSE  archive, form and field where kelpa shows less than the best peer today, with
               the reason; the test fails when one of them no longer disagrees, so that it is
               taken out once the reader is fixed

A disagreement in neither table fails the test. Where the peers differ among themselves, the
fields in which kelpa agrees with one peer against the two others are listed for a person to
judge, without failing the test.

Usage: compare_peer_suites.py --program KELPA_HOST --work DIR [--verbose]
Exit status 0 when every disagreement is classified, 1 when not, 77 when a peer tool or a suite
package is missing.
"""
import argparse
import bz2
import calendar
import difflib
import hashlib
import json
import lzma
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import time

from compare_damaged import run, tools
from compare_header_classes import verbose_entries

SKIPPED = 77
CHUNK = 1 << 16
DOS_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
LAST_32_BIT_SECOND = (1 << 32) - 1
DAMAGE_PEERS = ("gnu tar", "bsdtar")
FIELDS = ("name", "size", "mtime", "owner", "group", "bytes")

# (package, folder the archives lie in, as the end of the package's path, archive names)
SUITES = [
    ("golang-1.19-src", "/src/archive/tar/testdata", None),
    ("libpython3.11-testsuite", "/test", ("testtar.tar", "recursion.tar", "testtar.tar.xz")),
]
SUITE_LABELS = {"golang-1.19-src": "go", "libpython3.11-testsuite": "python"}
DECOMPRESSORS = {".bz2": bz2.decompress, ".xz": lzma.decompress}


def dos_time(seconds):
    """The time kelpa hands the host: an MS-DOS date and time, in two-second steps from 1980. A
    time before 1980 takes the date 1980-01-01 and keeps its own time of day."""
    if seconds < DOS_EPOCH:
        seconds = DOS_EPOCH + max(seconds, 0) % 86400
    seconds = min(seconds, LAST_32_BIT_SECOND)
    return seconds - seconds % 2


def _old_style_id(field, id_key):
    return lambda k, p: k[field].isdigit() and p[id_key] is not None \
        and int(k[field]) == int(p[id_key])


def _no_name(field, id_key):
    return lambda k, p: k[field] == "?" and p[id_key] is not None and p[field] == p[id_key]


OWNER_COLUMNS = (("owner", "uid"), ("group", "gid"))

# Disagreements by design, in one table: (field, rule, test, reason). A test sees kelpa's entry
# and a peer's entry paired with it and says whether their difference is this one; a rule
# without a test is found where the comparison meets it.
BY_DESIGN = [
    ("mtime", "MS-DOS time",
     lambda k, p: k["mtime"] == dos_time(p["mtime"]),
     "times reach the host as an MS-DOS date and time: two-second steps, nothing before 1980"),
] + [
    (field, "old-style id", _old_style_id(field, id_key),
     "an old-style archive's (GNU, v7) %s column holds the %s, where the peers show a GNU "
     "header's name" % (field, id_key)) for field, id_key in OWNER_COLUMNS
] + [
    (field, "no name", _no_name(field, id_key),
     "a ustar archive's %s column holds names: an entry without one shows none ('?'), where "
     "the peers fall back to its %s" % (field, id_key)) for field, id_key in OWNER_COLUMNS
] + [
    ("name", "not UTF-8",
     lambda k, p: p["raw"] is not None and k["name"] == p["raw"].decode("utf-8", "replace")
     and k["name"] != p["name"],
     "names are read as UTF-8: a byte that begins no well-formed sequence shows as U+FFFD"),
    ("bytes", "cut short",
     lambda k, p: k["bytes"] is None and p["bytes"] is not None and p["bytes"][0] < k["size"],
     "a file whose data the archive cuts short is not written, where the peers leave the part "
     "they read"),
    ("entries", "not regular", None,
     "only regular files are listed and extracted: folders, links, devices, FIFOs and other "
     "types are passed over"),
    ("extract --all", "U+FFFD name", None,
     "extract --all refuses a name holding U+FFFD (its bytes are compared through extract --at)"),
]

# Where kelpa shows less than the best peer today: (archive, forms, fields, reason).
KNOWN_WORSE_CASES = [
]
KNOWN_WORSE = {(archive, form, field): reason
               for archive, forms, fields, reason in KNOWN_WORSE_CASES
               for form in forms.split() for field in fields.split()}


def package_files(package, folder, names):
    """The suite's archives, from the package's own file list: (label, path)."""
    done = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    found = []
    for path in done.stdout.splitlines():
        directory, name = os.path.split(path)
        if not directory.endswith(folder) or not os.path.isfile(path):
            continue
        if names is None and (name.endswith(".tar") or name.endswith(".tar.bz2")) or \
                names is not None and name in names:
            found.append(("%s/%s" % (SUITE_LABELS[package], name), path))
    return sorted(found)


def archive_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    for suffix, decompress in DECOMPRESSORS.items():
        if path.endswith(suffix):
            return decompress(data)
    return data


def digest_regions(read_at, size, regions):
    """A digest of a file's bytes that does not depend on where its holes lie: (size, sha256 of
    the nonzero chunks at their offsets)."""
    h = hashlib.sha256()
    chunks = sorted({c for offset, length in regions if length > 0
                     for c in range(offset // CHUNK, (offset + length - 1) // CHUNK + 1)})
    for c in chunks:
        data = read_at(c * CHUNK, min(CHUNK, size - c * CHUNK))
        if data.strip(b"\0"):
            h.update(b"%d:" % c + data)
    return (size, h.hexdigest())


def file_regions(fd, size):
    regions, at = [], 0
    while at < size:
        try:
            start = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            break
        end = os.lseek(fd, start, os.SEEK_HOLE)
        regions.append((start, end - start))
        at = end
    return regions


def digest_file(path):
    os.chmod(path, stat.S_IRUSR | stat.S_IWUSR)
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        return digest_regions(lambda at, n: os.pread(fd, n, at), size, file_regions(fd, size))
    finally:
        os.close(fd)


def tree(folder):
    """Regular files written under a folder: normalised name bytes -> (digest, mtime)."""
    files = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            path = os.path.join(root, d)
            if not os.path.islink(path):
                os.chmod(path, stat.S_IRWXU)
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                key = key_of(os.fsencode(os.path.relpath(path, folder)))
                files[key] = (digest_file(path), int(os.stat(path).st_mtime))
    return files


def key_of(raw):
    """Where a name lands under the extraction folder."""
    return b"/".join(part for part in raw.split(b"/") if part not in (b"", b"."))


ESCAPES = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11, "\\": 92}


def unescaped(text):
    """The bytes of a name GNU tar or bsdtar printed with C escapes."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            digits = 0
            while digits < 3 and i + 1 + digits < len(text) and text[i + 1 + digits] in "01234567":
                digits += 1
            if digits:
                out.append(int(text[i + 1:i + 1 + digits], 8) & 0xFF)
                i += 1 + digits
                continue
            if text[i + 1] in ESCAPES:
                out.append(ESCAPES[text[i + 1]])
                i += 2
                continue
        out += c.encode("utf-8", "surrogateescape")
        i += 1
    return bytes(out)


def entry(raw, size, mtime, owner, group, uid=None, gid=None):
    return {"name": raw.decode("utf-8", "surrogateescape"), "raw": raw, "size": size,
            "mtime": mtime, "owner": owner, "group": group, "uid": uid, "gid": gid,
            "bytes": None}


def utc_seconds(stamp):
    try:
        return calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))
    except ValueError:
        return None


def text(output):
    return output.decode("utf-8", "surrogateescape")


def gnu_listing(archive, compressed):
    z = ["-Z"] if compressed else []
    listing = run(["tar"] + z + ["--full-time", "-tvf", archive], None)
    numeric = run(["tar"] + z + ["--full-time", "--numeric-owner", "-tvf", archive], None)
    entries, others = [], 0
    ids = [line for kind, line in verbose_entries(text(numeric.stdout), 5)]
    for (kind, fields), id_fields in zip(verbose_entries(text(listing.stdout), 5), ids):
        if kind not in "-C":
            others += 1
            continue
        owner, group = fields[1].split("/", 1)
        uid, gid = id_fields[1].split("/", 1)
        stamp = utc_seconds(fields[3] + " " + fields[4].split(".")[0])
        entries.append(entry(unescaped(fields[5]), int(fields[2]), stamp, owner, group, uid, gid))
    return entries, others, listing.returncode != 0


def bsd_listing(archive):
    listing = run(["bsdtar", "-tvf", archive], None)
    numeric = run(["bsdtar", "--numeric-owner", "-tvf", archive], None)
    entries, others = [], 0
    ids = [line for kind, line in verbose_entries(text(numeric.stdout), 8)]
    for (kind, fields), id_fields in zip(verbose_entries(text(listing.stdout), 8), ids):
        if kind != "-" or " link to " in fields[8]:
            others += 1
            continue
        entries.append(entry(unescaped(fields[8]), int(fields[4]), None, fields[2], fields[3],
                             id_fields[2], id_fields[3]))
    return entries, others, listing.returncode != 0


def tarfile_member_digest(archive, member):
    source = archive.extractfile(member)

    def read_at(at, n):
        source.seek(at)
        return source.read(n)

    regions = [(o, n) for o, n in member.sparse] if member.sparse else [(0, member.size)]
    return digest_regions(read_at, member.size, regions)


def tarfile_listing(path):
    """tarfile's regular members with their bytes; damage is its exception, if any."""
    entries, others, damage = [], 0, False
    try:
        with tarfile.open(path, "r:") as archive:
            for member in archive:
                if not member.isreg():
                    others += 1
                    continue
                item = entry(member.name.encode("utf-8", "surrogateescape"), member.size,
                             int(member.mtime), member.uname or str(member.uid),
                             member.gname or str(member.gid), str(member.uid), str(member.gid))
                entries.append(item)
                try:
                    item["bytes"] = tarfile_member_digest(archive, member)
                except (tarfile.TarError, OSError, ValueError):
                    damage = True
    except (tarfile.TarError, OSError, ValueError, OverflowError, UnicodeError):
        damage = True
    return entries, others, damage


def extract(tool, archive, compressed, folder, program):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run(tools(program, compressed)[tool][1](archive, folder), None)
    return tree(folder)


def add_tree_bytes(entries, files, with_time):
    """A peer's bytes for the last entry of each name: the one its extraction leaves."""
    last = {}
    for item in entries:
        last[key_of(item["raw"])] = item
    for key, item in last.items():
        if key in files:
            item["bytes"] = files[key][0]
            if with_time:
                item["mtime"] = files[key][1]


def kelpa_read(program, archive, work):
    """kelpa-host's entries, each with the bytes extract --at writes, and its --all tree."""
    listing = run([program, "list", "--json", archive], None)
    try:
        document = json.loads(listing.stdout)
        listed = document["entries"]
    except (ValueError, KeyError):
        listed = []
    entries = []
    for item in listed:
        kelpa = entry(item["name"].encode("utf-8"), item["size"], utc_seconds(item["modified"]),
                      item["owner"], item["group"])
        kelpa["at"] = item["at"]
        target = os.path.join(work, "at")
        run([program, "extract", archive, "--at", item["at"], "-o", target], None)
        if os.path.isfile(target):
            kelpa["bytes"] = digest_file(target)
            os.remove(target)
        entries.append(kelpa)
    # A passed-over record is a warning: reported on stderr, possibly with exit status 0.
    return entries, listing.returncode != 0 or bool(listing.stderr.strip())


def pairs(kelpa, peer):
    """Pairs kelpa's entries with a peer's by their names (as kelpa reads them) in order: index
    pairs, None where one side has no partner."""
    matcher = difflib.SequenceMatcher(None, [e["name"] for e in kelpa],
                                      [e["raw"].decode("utf-8", "replace") for e in peer],
                                      autojunk=False)
    out = []
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        n = max(a1 - a0, b1 - b0)
        for i in range(n):
            out.append((a0 + i if a0 + i < a1 else None, b0 + i if b0 + i < b1 else None))
    return out


def shown_name(name):
    return name if len(name) <= 60 else "%s... (%d characters)" % (name[:40], len(name))


def shown(value):
    if isinstance(value, str):
        return repr(shown_name(value))
    if isinstance(value, tuple):
        return "%d bytes %s" % (value[0], value[1][:12])
    if isinstance(value, int) and value > 100000000:
        return "%d (%s)" % (value, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(value)))
    return repr(value)


class Findings:
    def __init__(self):
        self.disagreements = []  # (archive, form, field, detail)
        self.by_design = {}  # (field, rule) -> count
        self.examples = {}  # (field, rule) -> first example
        self.alone = []  # where kelpa agrees with one peer and the two others with each other

    def design(self, field, rule, example):
        self.by_design[(field, rule)] = self.by_design.get((field, rule), 0) + 1
        self.examples.setdefault((field, rule), example)

    def disagree(self, archive, form, field, detail):
        self.disagreements.append((archive, form, field, detail))


def compare_entry(findings, where, kelpa, peers):
    """One kelpa entry beside the peers' entries paired with it."""
    archive, form = where
    for field in FIELDS:
        values = {tool: p[field] for tool, p in peers.items() if p[field] is not None}
        detail = "%s: kelpa %s, %s" % (shown_name(kelpa["name"]), shown(kelpa[field]), ", ".join(
            "%s %s" % (t, shown(v)) for t, v in values.items()))
        if kelpa[field] in values.values():
            others = [v for v in values.values() if v != kelpa[field]]
            if len(others) == len(values) - 1 >= 2 and len(set(others)) == 1:
                findings.alone.append("%s %s %s: %s" % (archive, form, field, detail))
            continue
        rule = next((r for f, r, test, _ in BY_DESIGN if f == field and test is not None
                     and any(test(kelpa, peers[t]) for t in values)), None)
        if rule is not None:
            findings.design(field, rule, "%s %s %s" % (archive, form, shown_name(kelpa["name"])))
            continue
        findings.disagree(archive, form, field, detail)


def compare_form(findings, archive, form, kelpa, kelpa_damage, kelpa_files, peers):
    where = (archive, form)
    partners = [dict() for _ in kelpa]
    missing = {}
    for _ in range(max(others for _, others, _ in peers.values())):
        findings.design("entries", "not regular", "%s %s" % where)
    for tool, (entries, _, _) in peers.items():
        for k, p in pairs(kelpa, entries):
            if k is not None and p is not None:
                partners[k][tool] = entries[p]
            elif p is not None:
                missing.setdefault(entries[p]["name"], []).append(tool)
    for name, who in missing.items():
        findings.disagree(archive, form, "entries", "%s: listed by %s, not by kelpa"
                          % (shown_name(name), ", ".join(who)))
    for item, peer in zip(kelpa, partners):
        if not peer:
            findings.disagree(archive, form, "entries", "%s: listed by kelpa alone"
                              % shown_name(item["name"]))
            continue
        compare_entry(findings, where, item, peer)
    damages = {tool: peers[tool][2] for tool in DAMAGE_PEERS}
    if kelpa_damage not in damages.values():
        findings.disagree(archive, form, "damage", "kelpa %s, %s" % (
            kelpa_damage, ", ".join("%s %s" % (t, d) for t, d in damages.items())))
    compare_extract_all(findings, where, kelpa, partners, kelpa_files)


def compare_extract_all(findings, where, kelpa, partners, kelpa_files):
    """extract --all writes, for each name, what extract --at writes for an entry of that name,
    where a peer's extraction wrote that name too (no tool writes a name the file system
    refuses)."""
    archive, form = where
    by_name = {}
    for item, peer in zip(kelpa, partners):
        by_name.setdefault(key_of(item["raw"]), []).append((item, peer))
    for key, named in by_name.items():
        item = named[-1][0]
        written = kelpa_files.get(key)
        at_bytes = [i["bytes"] for i, _ in named if i["bytes"] is not None]
        peer_wrote = any(p.get(t, {}).get("bytes") is not None for _, p in named
                         for t in DAMAGE_PEERS)
        if written is None and "\ufffd" in item["name"]:
            findings.design("extract --all", "U+FFFD name",
                            "%s %s %s" % (archive, form, shown_name(item["name"])))
        elif at_bytes and peer_wrote and (written is None or written[0] not in at_bytes):
            findings.disagree(archive, form, "extract --all", "%s: --all %s, --at %s" % (
                shown_name(item["name"]), shown(written[0]) if written else "nothing",
                " or ".join(shown(b) for b in at_bytes)))


def read_form(program, work, data, compressed):
    """Every tool's reading of one form of an archive."""
    path = os.path.join(work, "archive.tar.Z" if compressed else "archive.tar")
    with open(path, "wb") as f:
        f.write(data)
    gnu = gnu_listing(path, compressed)
    add_tree_bytes(gnu[0], extract("gnu tar", path, compressed, os.path.join(work, "gnu"),
                                   program), False)
    bsd = bsd_listing(path)
    add_tree_bytes(bsd[0], extract("bsdtar", path, compressed, os.path.join(work, "bsd"),
                                   program), True)
    kelpa, kelpa_damage = kelpa_read(program, path, work)
    kelpa_files = extract("kelpa", path, compressed, os.path.join(work, "kelpa"), program)
    for folder in ("gnu", "bsd", "kelpa"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    return kelpa, kelpa_damage, kelpa_files, {"gnu tar": gnu, "bsdtar": bsd}


def compressed_form(data):
    done = subprocess.run(["compress", "-c"], input=data, capture_output=True)
    if done.returncode not in (0, 2):  # 2: the output is not smaller, written anyway
        raise RuntimeError("compress failed")
    return done.stdout


def report(findings, verbose):
    held = True
    seen = set()
    for archive, form, field, detail in findings.disagreements:
        key = (archive, form, field)
        seen.add(key)
        if key in KNOWN_WORSE:
            print("known worse: %s %s %s: %s" % (archive, form, field, detail))
        else:
            print("FAILED: %s %s %s: %s" % (archive, form, field, detail))
            held = False
    for key, reason in KNOWN_WORSE.items():
        if key not in seen:
            print("FAILED: %s %s %s no longer disagrees (%s): take it out of KNOWN_WORSE"
                  % (key + (reason,)))
            held = False
    print("kelpa agrees with one peer, the two others with each other:")
    for line in findings.alone:
        print("  " + line)
    print("by design:")
    reasons = {(f, r): why for f, r, _, why in BY_DESIGN}
    for (field, rule), count in sorted(findings.by_design.items()):
        print("  %-14s %-13s %4d  %s%s" % (field, rule, count, reasons[(field, rule)],
                                           "; e.g. " + findings.examples[(field, rule)]
                                           if verbose else ""))
    return held


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    for tool in ("tar", "bsdtar", "compress", "dpkg-query"):
        if shutil.which(tool) is None:
            print("SKIPPED: %s is not installed" % tool)
            return SKIPPED
    archives = []
    for package, folder, names in SUITES:
        found = package_files(package, folder, names)
        if not found:
            print("SKIPPED: %s is not installed" % package)
            return SKIPPED
        archives += found
    os.environ["TZ"] = "UTC"
    os.environ["LC_ALL"] = "C.UTF-8"
    program = os.path.abspath(args.program)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    findings = Findings()
    started = time.monotonic()
    for label, path in archives:
        raw = archive_bytes(path)
        with open(os.path.join(work, "raw.tar"), "wb") as f:
            f.write(raw)
        python = tarfile_listing(os.path.join(work, "raw.tar"))
        for form, data in (("raw", raw), ("Z", compressed_form(raw))):
            kelpa, kelpa_damage, kelpa_files, peers = read_form(program, work, data, form == "Z")
            peers["tarfile"] = python
            compare_form(findings, label, form, kelpa, kelpa_damage, kelpa_files, peers)
            if args.verbose:
                print("%s %s: kelpa %d entries, %s" % (label, form, len(kelpa), ", ".join(
                    "%s %d" % (t, len(p[0])) for t, p in peers.items())))
    held = report(findings, args.verbose)
    print("%d archives, raw and compressed, in %.1f s: %d disagreements, %d known worse"
          % (len(archives), time.monotonic() - started, len(findings.disagreements),
             sum(1 for d in findings.disagreements if d[:3] in KNOWN_WORSE)))
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
