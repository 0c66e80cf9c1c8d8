#!/usr/bin/env python3
"""Checks docs/reference.md against include/kelpa/host_abi.h: every constant of the header is in
a table row of the reference that gives its value, and every export (with the second names of
the export list), host library function, stream member, type and marker is named in it.

  check_reference.py HEADER REFERENCE EXPORTED_NAMES [--without NAME]

--without takes NAME out of the reference first: the check must then fail, which shows that it
would catch a reference missing that name."""
import re
import sys


def values(text):
    """Every number a table row gives, read as decimal or hexadecimal."""
    return {int(n, 16) if n.startswith("0x") else int(n)
            for n in re.findall(r"\b(?:0x[0-9A-Fa-f]+|\d+)\b", text)}


def main():
    args = sys.argv[1:]
    without = None
    if "--without" in args:
        at = args.index("--without")
        without = args[at + 1]
        del args[at:at + 2]
    header_path, reference_path, names_path = args
    header = open(header_path).read()
    reference = open(reference_path).read()
    if without is not None:
        reference = reference.replace("`%s`" % without, "")
    rows = [line for line in reference.splitlines() if line.startswith("|")]

    missing = []
    constants = re.findall(r"\b(KELPA_[A-Z0-9_]+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)", header)
    for name, value in constants:
        if not any("`%s`" % name in row and int(value, 0) in values(row) for row in rows):
            missing.append("%s = %s (no table row with its value)" % (name, value))

    names = set(re.findall(r"^KELPA_(?:EXPORT|HOST_LIB_API) [^;]*?\b(\w+)\(", header, re.M))
    names |= {n.strip() for n in open(names_path) if n.strip()}
    struct = re.search(r"struct HostStream \{(.*?)\};", header, re.S).group(1)
    names |= {m for m in re.findall(r"\b(\w+);", struct) if not m.startswith("reserved")}
    names |= {"HostStream", "ProgressProc", "KELPA_EXPORT", "KELPA_HOST_LIB_API"}
    for name in sorted(names):
        if "`%s`" % name not in reference:
            missing.append("%s (not named)" % name)

    if missing:
        print("docs/reference.md lacks what the header has:\n  " + "\n  ".join(missing))
        return 1
    print("docs/reference.md covers %d constants and %d names of the header" %
          (len(constants), len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
