#!/usr/bin/env python3
"""Makes the .Z files the decoder's differential tests read, with the real compress tool.

Usage: make_lzw_fixtures.py COMPRESS OUTDIR

For every code width from 10 to 16 writes OUTDIR/bN.in (the data) and OUTDIR/bN.Z (what
`COMPRESS -b N` makes of it), after checking that `COMPRESS -d` gives the data back. The data is
compressible text, then random bytes, then text again, from fixed seeds: once the table is full
the random bytes make the ratio fall, so the tool emits CLEAR codes at the full width.

At an odd width a code reader that refills two bytes at a time takes the first byte of the next
group while it finishes the last code of a group, in every other group; a CLEAR there is the case
that tells a correct reader from that one. For the odd widths the seed is therefore chosen (the
first of a fixed sequence) so that the file holds such a CLEAR. Last of all OUTDIR/fixtures.txt
lists, per width, the seed and the CLEAR codes found; the build uses it as the stamp of the set.
"""
import os
import random
import subprocess
import sys

WORDS = [b"archive ", b"header ", b"entry ", b"block ", b"name ", b"size ", b"owner ",
         b"group ", b"mode ", b"0644 ", b"0755 ", b"ustar ", b"link ", b"\n", b"data ",
         b"restart ", b"offset ", b"table ", b"code ", b"width "]


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        word = rng.choice(WORDS)
        if rng.random() < 0.1:
            word = word.upper()
        if rng.random() < 0.05:
            word += b"%d " % rng.randrange(100000)
        out += word
    return bytes(out[:size])


def noise(rng, size):
    return rng.randbytes(size)


def clear_codes(packed):
    """Walks the code layout of a block-mode .Z file as a decoder does (width growth and group
    padding included) and returns, for every CLEAR code, its place in its group (1 to 8) and the
    number of whole groups between the last padding point and its group."""
    max_bits = packed[2] & 0x1F
    pos, width, free, max_code, first = 3, 9, 257, 511, True
    found, groups = [], 0
    while pos < len(packed):
        group = packed[pos:pos + width]
        pos += len(group)
        bits, place, padded = int.from_bytes(group, "little"), 0, False
        while (place + 1) * width <= len(group) * 8:
            code = (bits >> (place * width)) & ((1 << width) - 1)
            place += 1
            if first:
                first = False
            elif code == 256:
                found.append((place, groups))
                width, free, max_code, first, padded = 9, 257, 511, True, True
                break
            elif free < (1 << max_bits):
                free += 1
                if free > max_code:
                    width += 1
                    max_code = (1 << max_bits) if width == max_bits else (1 << width) - 1
                    padded = True
                    break
        groups = 0 if padded else groups + 1
    return found


def telling(bits, clears):
    # The last code of a group whose start lies at an even byte count from the padding point.
    return bits % 2 == 0 or any(place == 8 and groups % 2 == 0 for place, groups in clears)


def data_for(bits, seed):
    # Enough text to fill a 2^bits table several times over, so that CLEARs come both from the
    # change to random bytes and from the return to text.
    rng = random.Random(seed)
    scale = 1 << max(bits - 10, 0)
    unit = 20000 + 4000 * min(scale, 32)
    return text(rng, unit * 4) + noise(rng, unit) + text(rng, unit * 2) + noise(rng, unit // 2) + \
        text(rng, unit)


def run(args, data):
    result = subprocess.run(args, input=data, stdout=subprocess.PIPE, check=False)
    # compress answers 2 when the output is not smaller than the input; it still writes it.
    if result.returncode not in (0, 2):
        sys.exit("%s failed with %d" % (" ".join(args), result.returncode))
    return result.stdout


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    made = []
    for bits in range(10, 17):
        for seed in range(1000 * bits, 1000 * bits + 200):
            data = data_for(bits, seed)
            packed = run([tool, "-b", str(bits), "-c"], data)
            clears = clear_codes(packed)
            if len(clears) >= 2 and telling(bits, clears):
                break
        else:
            sys.exit("no seed gives the CLEAR codes wanted at -b %d" % bits)
        if run([tool, "-d", "-c"], packed) != data:
            sys.exit("%s does not decode its own -b %d output" % (tool, bits))
        with open(os.path.join(outdir, "b%d.in" % bits), "wb") as f:
            f.write(data)
        with open(os.path.join(outdir, "b%d.Z" % bits), "wb") as f:
            f.write(packed)
        made.append("%d seed %d clears %s" % (bits, seed, clears))
    with open(os.path.join(outdir, "fixtures.txt"), "w") as f:
        f.write("\n".join(made) + "\n")


if __name__ == "__main__":
    main()
