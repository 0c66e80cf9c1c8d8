#!/usr/bin/env python3
"""Makes kelpa-host's --help text and its manual page from one source, so they cannot drift.

    help_text.py SOURCE --cxx OUT.inc | --man OUT.1 --version X.Y.Z

SOURCE is the help text exactly as --help prints it, in this shape:
  - the first line is "usage: SYNOPSIS", the lines after it up to a blank line what the
    program does;
  - a line "Heading:" alone starts a section;
  - in a section, a line indented by two spaces starts an item: its term runs up to two spaces
    in a row (or to the end of the line), its description follows there and on the next lines,
    indented further;
  - a line that starts at the margin is running text; a blank line ends a paragraph.
A section headed "Manual:" and all after it belong to the manual page alone: --help stays
short. --cxx writes the text as a C++ string constant, kHelpText; --man writes a man(7) page.
"""
import argparse
import re
import sys

DELIMITER = "kelpa_help"
MANUAL_ONLY = "\nManual:\n"


def split_manual(text):
    """The help text, and the sections that only the manual page has (without their heading
    and its line of explanation)."""
    if MANUAL_ONLY not in text:
        return text, ""
    help_text, manual = text.split(MANUAL_ONLY, 1)
    return help_text.rstrip("\n") + "\n", manual.split("\n", 1)[1]


def cxx(text):
    if ")" + DELIMITER + '"' in text:
        raise SystemExit("the help text holds the raw string's delimiter")
    return ("// Made from help.txt by cmake/help_text.py: edit that file, not this one.\n"
            'static const char kHelpText[] = R"%s(%s)%s";\n' % (DELIMITER, text, DELIMITER))


def roff_text(text):
    """Running text in roff: backslashes escaped, hyphens as the ASCII hyphen-minus that one
    types, a line that would start a request made plain."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def roff_term(term):
    """An item's term: the words of options and commands bold, the placeholders (FILE, N,
    ARCHIVE) italic, the punctuation of the synopsis (brackets, bars) roman."""
    pieces = []
    for word in re.split(r"(\s+)", term):
        if not word.strip():
            pieces.append(" ")
            continue
        for part in re.split(r"([\[\]()|]|\.\.\.)", word):
            if not part:
                continue
            if re.fullmatch(r"[\[\]()|]|\.\.\.", part):
                pieces.append(roff_text(part))
            elif re.fullmatch(r"[A-Z][A-Z:|]*", part):
                pieces.append("\\fI%s\\fR" % roff_text(part))
            else:
                pieces.append("\\fB%s\\fR" % roff_text(part))
    return "".join(pieces)


def man(text, version):
    lines = text.rstrip("\n").split("\n")
    usage = re.fullmatch(r"usage: kelpa-host (.*)", lines[0])
    if not usage:
        raise SystemExit("the help text does not start with 'usage: kelpa-host'")
    blank = lines.index("")
    summary = " ".join(lines[1:blank])
    out = ['.\\" Made from help.txt by cmake/help_text.py: edit that file, not this one.',
           '.TH KELPA\\-HOST 1 "" "kelpa %s" "User Commands"' % version,
           ".SH NAME",
           "kelpa\\-host \\- lists and extracts TAR archives and UNIX\\-compress files",
           ".SH SYNOPSIS",
           ".B kelpa\\-host",
           roff_term(usage.group(1)),
           ".SH DESCRIPTION",
           roff_text(summary)]
    in_paragraph = False
    for line in lines[blank + 1:]:
        if not line:
            in_paragraph = False
            continue
        heading = re.fullmatch(r"([A-Z][A-Za-z ]*):", line)
        if heading:
            out.append(".SH " + heading.group(1).upper())
            in_paragraph = False
        elif line.startswith("  ") and not line.startswith("   "):
            term, _, rest = line[2:].partition("  ")
            out += [".TP", roff_term(term.strip())]
            if rest.strip():
                out.append(roff_text(rest.strip()))
            in_paragraph = False
        elif line.startswith("   "):
            out.append(roff_text(line.strip()))
        else:
            if not in_paragraph:
                out.append(".PP")
                in_paragraph = True
            out.append(roff_text(line))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--cxx")
    parser.add_argument("--man")
    parser.add_argument("--version", default="")
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as source:
        text = source.read()
    help_text, manual = split_manual(text)
    if args.cxx:
        with open(args.cxx, "w", encoding="utf-8") as out:
            out.write(cxx(help_text))
    if args.man:
        with open(args.man, "w", encoding="utf-8") as out:
            out.write(man(help_text + manual, args.version))
    return 0


if __name__ == "__main__":
    sys.exit(main())
