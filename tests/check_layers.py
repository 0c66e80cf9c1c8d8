#!/usr/bin/env python3
"""Fails when a file of the library includes a header of a layer above its own, or writes the
state of another layer.

The library's folders are layers, each built on the ones below it only:

    platform -> interface (the host boundary) -> decode -> tar -> listing, extract

A file may include headers of its own folder and of the folders below it (listing and extract
stand side by side). An include of a folder above, or of a folder that has no layer here, is
reported with its file and line.

Each layer's state is a struct of its own in the per-stream record (fp->reader for decode,
fp->tar, fp->listing, fp->extract, fp->host for the interface); a file that assigns to a field
of another layer's struct is reported too. Layers change each other's state only by calling
each other's functions.

Usage: check_layers.py SOURCE_FOLDER
"""

import pathlib
import re
import sys

LAYERS = {"platform": 0, "interface": 1, "decode": 2, "tar": 3, "listing": 4, "extract": 4}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
SOURCES = {".h", ".cpp"}
STATE_OWNERS = {"reader": "decode", "tar": "tar", "listing": "listing", "extract": "extract",
                "host": "interface"}
_FIELD = r"\bfp->(" + "|".join(STATE_OWNERS) + r")\.[\w.\[\]]*"
STATE_WRITE = re.compile(_FIELD + r"\s*(?:[-+|&^]?=(?!=)|\+\+|--)|(?:\+\+|--)\s*" + _FIELD)


def violations(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        folder = path.relative_to(root).parts[0]
        if folder not in LAYERS:
            yield f"{path}: the folder {folder}/ has no layer"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            for write in STATE_WRITE.finditer(line):
                owner = STATE_OWNERS[write.group(1) or write.group(2)]
                if owner != folder:
                    yield f"{path}:{number}: {folder}/ writes the state of {owner}/"
            match = INCLUDE.match(line)
            if match is None:
                continue
            included = match.group(1)
            if included not in LAYERS:
                yield f"{path}:{number}: includes {included}/, which has no layer"
            elif LAYERS[included] > LAYERS[folder]:
                yield f"{path}:{number}: {folder}/ includes {included}/, a layer above it"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = list(violations(pathlib.Path(sys.argv[1])))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
