#!/usr/bin/env python3
"""Reads the version resource of a Windows binary back, with nothing but the PE file itself.

    read_version_info.py FILE [--version X.Y.Z] [--expect KEY=TEXT]... [--contains KEY=TEXT]...

Prints the image version of the PE header, the fixed file and product versions, and every string
of the StringFileInfo block. With --version, the fixed versions must be X.Y.Z.0, the strings
FileVersion and ProductVersion must be X.Y.Z and the image version X.Y; --expect wants a string
to be exactly TEXT, --contains wants it to hold TEXT. Exit status 1 when one of them fails.
"""
import argparse
import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
PE32_PLUS = 0x20B
RESOURCE_DIRECTORY = 2


class PeImage:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != PE32_PLUS:
            raise ValueError("not a 64-bit PE file")
        self.image_version = struct.unpack_from("<HH", data, optional + 44)
        directories = optional + 112
        self.resource_rva = struct.unpack_from("<I", data, directories + 8 * RESOURCE_DIRECTORY)[0]
        self.sections = []
        for index in range(sections):
            header = optional + optional_size + 40 * index
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address %#x lies in no section" % rva)

    def version_resource(self):
        base = self.offset(self.resource_rva)

        def first_entry(directory, wanted=None):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * index)
                if wanted is None or name == wanted:
                    return target
            raise ValueError("the binary has no version resource")

        # Type, then name, then language: each level's entry points at the next directory.
        target = first_entry(0, RT_VERSION)
        target = first_entry(target & 0x7FFFFFFF)
        target = first_entry(target & 0x7FFFFFFF)
        rva, size = struct.unpack_from("<II", self.data, base + target)
        start = self.offset(rva)
        return self.data[start:start + size]


def align4(offset):
    return (offset + 3) & ~3


def parse_node(block, offset):
    """One node of the version tree: (key, value, children, offset after the node)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, offset)
    end = offset + length
    key_end = offset + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[offset + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    if kind == 1:  # text, counted in characters
        value = block[value_start:value_start + 2 * value_length].decode("utf-16-le").rstrip("\0")
        value_end = value_start + 2 * value_length
    else:
        value = block[value_start:value_start + value_length]
        value_end = value_start + value_length
    children = []
    child = align4(value_end)
    while child < end:
        node = parse_node(block, child)
        children.append(node)
        child = align4(node[3])
    return key, value, children, end


def dotted(most, least):
    return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--version")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--contains", action="append", default=[])
    args = parser.parse_args()

    with open(args.file, "rb") as binary:
        image = PeImage(binary.read())
    key, fixed, children, _ = parse_node(image.version_resource(), 0)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed, 0)[0] != FIXED_SIGNATURE:
        raise ValueError("the version resource is malformed")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
    found = {
        "image version": "%d.%d" % image.image_version,
        "fixed file version": dotted(file_ms, file_ls),
        "fixed product version": dotted(product_ms, product_ls),
    }
    for name in found:
        print("%s: %s" % (name, found[name]))
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key != "StringFileInfo":
            continue
        for table_key, _, entries, _ in tables:
            print("StringFileInfo %s:" % table_key)
            for name, value, _, _ in entries:
                print("  %s: %s" % (name, value))
                strings[name] = value

    failures = []
    if args.version:
        major, minor = args.version.split(".")[:2]
        wanted = {"image version": "%s.%s" % (major, minor),
                  "fixed file version": args.version + ".0",
                  "fixed product version": args.version + ".0"}
        failures += ["%s is %s, not %s" % (name, found[name], wanted[name])
                     for name in wanted if found[name] != wanted[name]]
        args.expect += ["FileVersion=" + args.version, "ProductVersion=" + args.version]
    for expectation in args.expect:
        name, text = expectation.split("=", 1)
        if strings.get(name) != text:
            failures.append("%s is %r, not %r" % (name, strings.get(name), text))
    for expectation in args.contains:
        name, text = expectation.split("=", 1)
        if text not in strings.get(name, ""):
            failures.append("%s is %r, without %r" % (name, strings.get(name), text))
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
