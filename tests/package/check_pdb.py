#!/usr/bin/env python3
"""Reads a Windows binary's PDB back as a debugger finds it, with llvm-readobj and llvm-pdbutil.

    check_pdb.py BINARY [--names LIST] [--function NAME]... [--readobj T] [--pdbutil T]

The binary's debug directory must hold a CodeView record that names its PDB by file name alone,
and the PDB beside the binary must carry the same GUID and age: a debugger takes a PDB only when
both match. Every name the binary exports must lead to a function that the PDB describes (a
procedure record with its type and lines, not a bare public name); --names wants the exports to
be exactly the names of LIST, one a line, --function wants a function of that name in the PDB.
Prints each export with the PDB's function at its address. Exit status 1 when a check fails.
"""
import argparse
import os
import re
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def debug_record(readobj, binary):
    """(GUID as the PDB prints it, age, PDB file name) of the binary's CodeView record."""
    dump = run(readobj, "--coff-debug-directory", binary)
    match = re.search(r"PDBSignature: 0x53445352\s+PDBGUID: \(([0-9A-F ]+)\)\s+PDBAge: (\d+)\s+"
                      r"PDBFileName: ([^\n]*)", dump)
    if not match:
        raise SystemExit(f"FAILED: {binary} has no CodeView (RSDS) debug record:\n{dump}")
    raw = bytes.fromhex(match.group(1))
    # The record holds the GUID's three first fields little-endian, the last eight bytes as they
    # stand; the PDB prints it in the registry form.
    fields = (raw[3::-1].hex(), raw[5:3:-1].hex(), raw[7:5:-1].hex(), raw[8:10].hex(),
              raw[10:].hex())
    guid = "{" + "-".join(fields).upper() + "}"
    return guid, int(match.group(2)), match.group(3).strip()


def exported(readobj, binary):
    """{name: RVA} of the binary's export table."""
    dump = run(readobj, "--coff-exports", binary)
    exports = {}
    for name, rva in re.findall(r"Name: ([^\n]*)\n\s*RVA: 0x([0-9A-F]+)", dump):
        if name.strip():
            exports[name.strip()] = int(rva, 16)
    return exports


def pdb_contents(pdbutil, pdb):
    """(GUID, age, {RVA: function name}) of the PDB's procedure records."""
    dump = run(pdbutil, "dump", "-summary", "-section-headers", "-symbols", pdb)
    guid = re.search(r"GUID: (\{[0-9A-F-]+\})", dump).group(1)
    age = int(re.search(r"\n\s*Age: (\d+)", dump).group(1))
    sections = [int(va, 16) for va in re.findall(r"\n\s*([0-9A-F]+) virtual address", dump)]
    functions = {}
    for name, section, offset in re.findall(
            r"S_[GL]PROC32 \[size = \d+\] `([^`]+)`\s+parent = \d+, end = \d+, "
            r"addr = (\d+):(\d+)", dump):
        functions[sections[int(section) - 1] + int(offset)] = name
    return guid, age, functions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--names")
    parser.add_argument("--function", action="append", default=[])
    parser.add_argument("--readobj", default="llvm-readobj")
    parser.add_argument("--pdbutil", default="llvm-pdbutil")
    args = parser.parse_args()

    failures = []
    guid, age, pdb_name = debug_record(args.readobj, args.binary)
    expected_name = os.path.splitext(os.path.basename(args.binary))[0] + ".pdb"
    if pdb_name != expected_name:
        failures.append(f"the debug record names {pdb_name!r}, not {expected_name!r}")
    pdb = os.path.join(os.path.dirname(args.binary), expected_name)
    pdb_guid, pdb_age, functions = pdb_contents(args.pdbutil, pdb)
    print(f"{os.path.basename(args.binary)}: GUID {guid} age {age}; "
          f"{expected_name}: GUID {pdb_guid} age {pdb_age}, {len(functions)} functions")
    if (pdb_guid, pdb_age) != (guid, age):
        failures.append("the PDB's GUID and age are not the binary's")

    exports = exported(args.readobj, args.binary)
    for name, rva in sorted(exports.items()):
        described = functions.get(rva)
        print(f"  export {name} at 0x{rva:X}: {described or 'NOT IN THE PDB'}")
        if described is None:
            failures.append(f"the export {name} is no function of the PDB")
    if args.names:
        with open(args.names, encoding="utf-8") as listed:
            names = {line.strip() for line in listed if line.strip()}
        if set(exports) != names:
            failures.append(f"the exports are {sorted(exports)}, not {sorted(names)}")
        else:
            print(f"  all {len(names)} names of {os.path.basename(args.names)}")
    for name in args.function:
        if name not in functions.values():
            failures.append(f"the PDB describes no function {name}")

    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
