#!/bin/sh
# Makes example.tar.Z, the small archive that scripts/example lists: a few text files, a folder
# and one name longer than the 100 characters of a TAR header's name field, archived with GNU
# tar (which stores that name as a ././@LongLink record) and compressed with `compress`.
# Fixed owner, group and times, so running it again gives the same archive.
#   examples/make_example.sh        (writes examples/example.tar.Z)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/example/notes"
long="example/notes/a-note-with-a-name-long-enough-to-need-more-than-the-hundred-characters-of-a-tar-header.txt"
printf 'kelpa lists and extracts TAR and compressed archives.\n' > "$work/example/README.txt"
printf 'first line\nsecond line\nthird line\n' > "$work/example/notes/lines.txt"
printf 'This file has a long name: %s characters.\n' "${#long}" > "$work/$long"
i=0
while [ $i -lt 60 ]; do
    printf 'line %02d of a file that compresses well\n' $i
    i=$((i + 1))
done > "$work/example/repeated.txt"

tar -C "$work" --format=gnu --sort=name --owner=kelpa:1000 --group=users:100 \
    --mtime='2024-05-17 10:30:00 UTC' -cf "$work/example.tar" example
compress -c "$work/example.tar" > "$here/example.tar.Z"
echo "wrote $here/example.tar.Z ($(wc -c < "$here/example.tar.Z") bytes)"
