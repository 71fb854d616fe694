#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Rebuilds fuzz/corpus from compressors and the hand-made seeds. Each file is two control bytes
# (see tests/support/fuzzCase.h) and a member, or several (makeMemberSeeds.py). Needs python3,
# zopfli, libdeflate-gzip, 7z and pigz.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
OUT=$HERE/corpus
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

rm -rf "$OUT"
mkdir -p "$OUT"

# Inputs of the kinds that reach different code: text, noise, long runs, and a mix past the window.
python3 - "$WORK" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(1952)
words = "gzip member window block literal length distance code table header trailer crc".split()
def text(n):
    out = []
    while sum(map(len, out)) < n:
        out.append(rng.choice(words) + rng.choice(" \n,."))
    return "".join(out)[:n].encode()
samples = {
    "empty": b"",
    "one": b"x",
    "text": text(3000),
    "noise": bytes(rng.getrandbits(8) for _ in range(700)),
    "zeros": bytes(70000),
    "runs": b"".join(bytes([rng.getrandbits(8)]) * rng.randint(1, 300) for _ in range(200)),
    "mixed": text(20000) + bytes(rng.getrandbits(8) for _ in range(3000)) + text(20000),
}
for name, data in samples.items():
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
PY

# prefix MODE PARAMETER FILE NAME: the control bytes, then the member.
prefix() {
    python3 -c 'import sys; sys.stdout.buffer.write(bytes([int(sys.argv[1], 0), int(sys.argv[2], 0)]))' "$1" "$2" >"$OUT/$4"
    cat "$3" >>"$OUT/$4"
}

python3 - "$WORK" <<'PY'
import gzip, os, struct, sys, zlib
work = sys.argv[1]
def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()
def member(deflate, data, flags=0, fields=b""):
    return (bytes([0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3]) + fields + deflate +
            struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF))
for name in ["empty", "one", "text", "noise", "zeros", "runs", "mixed"]:
    data = open(os.path.join(work, name), "rb").read()
    for level in ([1, 6, 9] if name in ("text", "mixed") else [6]) + ([0] if name in ("text", "one") else []):
        open(os.path.join(work, f"python-gzip-{level}-{name}.gz"), "wb").write(gzip.compress(data, level, mtime=0))
text = open(os.path.join(work, "text"), "rb").read()
runs = open(os.path.join(work, "runs"), "rb").read()
for strategy, label in [(zlib.Z_HUFFMAN_ONLY, "huffman"), (zlib.Z_RLE, "rle"), (zlib.Z_FIXED, "fixed")]:
    open(os.path.join(work, f"zlib-{label}-runs.gz"), "wb").write(member(raw(runs, 9, strategy), runs))
# Optional header fields around zlib's raw output.
short = text[:200]
fields = struct.pack("<H", 6) + b"QX\x02\x00ab" + b"name.txt\x00" + b"a comment\x00"
open(os.path.join(work, "zlib-header-fields.gz"), "wb").write(member(raw(short, 9), short, 0x1C, fields))
# A member split into many small blocks by full flushes, the last one empty.
c = zlib.compressobj(6, zlib.DEFLATED, -15)
pieces = b"".join(c.compress(text[i:i + 300]) + c.flush(zlib.Z_FULL_FLUSH) for i in range(0, 1500, 300))
open(os.path.join(work, "zlib-flushed-blocks.gz"), "wb").write(member(pieces + c.flush(), text[:1500]))
PY

zopfli -c "$WORK/text" >"$WORK/zopfli-text.gz"
zopfli -c "$WORK/runs" >"$WORK/zopfli-runs.gz"
libdeflate-gzip -12 -c "$WORK/text" >"$WORK/libdeflate-12-text.gz"
libdeflate-gzip -12 -c "$WORK/mixed" >"$WORK/libdeflate-12-mixed.gz"
libdeflate-gzip -1 -c "$WORK/noise" >"$WORK/libdeflate-1-noise.gz"
touch -d @0 "$WORK/text"
(cd "$WORK" && 7z a -tgzip -mx=9 -bso0 -bsp0 7z-text.gz text)
pigz -11 -n -c "$WORK/runs" >"$WORK/pigz-11-runs.gz"

# Most seeds plainly; some under each read pattern and fault, which the fuzzer then mixes.
modes=(0x00 0x40 0x01 0x02 0x41 0x03 0x04 0x08 0x43 0x10 0x20 0x30)
i=0
for f in "$WORK"/*.gz; do
    name=$(basename "$f" .gz)
    prefix 0x00 0 "$f" "$name"
    mode=${modes[$((i % ${#modes[@]}))]}
    if [ "$mode" != 0x00 ] && [ "$(stat -c %s "$f")" -lt 4096 ]; then
        prefix "$mode" $((i * 37 % 256)) "$f" "$name-mode$mode"
    fi
    i=$((i + 1))
done

g++ -std=c++20 -O1 -I"$ROOT/tests" "$HERE/craftSeeds.cpp" "$ROOT/tests/support/deflateWriter.cpp" -o "$WORK/craftSeeds"
"$WORK/craftSeeds" "$OUT"
# Inputs of many members, for the member threads.
python3 "$HERE/makeMemberSeeds.py" "$OUT"

echo "corpus: $(ls "$OUT" | wc -l) files, $(du -sb "$OUT" | cut -f1) bytes"
