#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Rebuilds fuzz/corpus from compressors and the hand-made seeds. Each file is two control bytes
# (see tests/support/fuzzCase.h) and a member, or several (makeMemberSeeds.py); fuzz/corpus/parallel
# holds the parallel target's (see parallelTarget.cpp). Needs python3, zopfli, libdeflate-gzip, 7z
# and pigz.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
OUT=$HERE/corpus
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Findings (finding-*, here and in parallel/) are kept: they are not made here.
mkdir -p "$OUT/parallel"
find "$OUT" -mindepth 1 -maxdepth 2 -type f ! -name 'finding-*' -delete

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

# The parallel engine's seeds (fuzz/corpus/parallel, for parallelTarget.cpp only): small
# members and recipes that stand for inputs of several MiB (parallelInputs.h), under the bounds
# the tool uses as well as tiny ones.
PARALLEL=$OUT/parallel
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 96)' >"$WORK/bytes24k"
python3 - "$WORK" <<'PY'
import os, sys
work = sys.argv[1]
text = open(os.path.join(work, "mixed"), "rb").read()[:20000]
# Words in no order: members of a few KiB, several of the fast bounds' chunks.
open(os.path.join(work, "text48k"), "wb").write(text + text[:4000])
PY
pigz -6 -n -b 32 -c "$WORK/text48k" >"$WORK/pigz-6-text48k.gz"
libdeflate-gzip -1 -c "$WORK/text48k" >"$WORK/libdeflate-1-text48k.gz"
zopfli -c "$WORK/bytes24k" >"$WORK/zopfli-bytes24k.gz"
zopfli -c "$WORK/text48k" >"$WORK/zopfli-text48k.gz"
touch -d @0 "$WORK/text48k"
(cd "$WORK" && 7z a -tgzip -mx=5 -bso0 -bsp0 7z-text48k.gz text48k)
python3 - "$WORK" "$PARALLEL" <<'PY'
import gzip, os, random, struct, sys, zlib
work, out = sys.argv[1], sys.argv[2]
rng = random.Random(28)
THREADS = {2: 0, 3: 1, 4: 2, 15: 3}
BOUNDS = {"tiny": 0, "fast": 1, "tool": 2, "large": 3}
def mode(threads=4, bounds="fast", judged=0, recipe=False, leave=True):
    t = THREADS[threads] if bounds == "tool" else min(threads - 2, 3)
    return t | BOUNDS[bounds] << 2 | judged << 4 | (0x40 if recipe else 0) | (0x80 if leave else 0)
def save(name, m, parameter, body):
    open(os.path.join(out, name), "wb").write(bytes([m, parameter]) + body)
def recipe(name, m, parameter, shape, choice=0, size=0, cut=0, damageAt=0, damageXor=0, host=1, body=b""):
    # Judged first pieces of the small bounds end inside a compressor's first block: declined.
    if (m >> 2) & 3 != BOUNDS["tool"]:
        m &= 0x7F
    head = bytes([shape | choice << 3, size, cut >> 8, cut & 0xFF, damageAt, damageXor, host])
    save(name, m | 0x40, parameter, head + body)
def read(name):
    return open(os.path.join(work, name), "rb").read()
text = read("text")
mixed = read("mixed")
# Plain members of compressors at the fast loop's bounds, whole, cut and with damaged ends.
for name in ["zopfli-text48k", "pigz-6-text48k", "libdeflate-1-text48k", "7z-text48k", "zopfli-bytes24k",
             "python-gzip-1-mixed", "python-gzip-9-mixed"]:
    member = read(name + ".gz")
    save(f"{name}-fast", mode(3, "fast", leave=False), 0, member)
    save(f"{name}-fast-judged", mode(3, "fast", 2), 0, member)
    save(f"{name}-fast-cut", mode(4, "fast", 1, leave=False), 0, member[:len(member) * 2 // 3])
    damaged = bytearray(member)
    damaged[-12] ^= 0x40
    save(f"{name}-fast-damaged-end", mode(5, "fast", 2, leave=False), 0, bytes(damaged))
    save(f"{name}-tiny-cut-last-kib", mode(2, "tiny"), 40, member[:len(member) - rng.randint(1, 1024)])
# A stored block that fills the first piece's bound (192 bytes, the tiny bounds' smallest) to the
# byte, then a fixed block, which no guess starts at: the piece is full at a block's start.
stored = mixed[:192]
c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
tail = mixed[192:400]
deflate = bytes([0]) + struct.pack("<HH", 192, 192 ^ 0xFFFF) + stored + c.compress(tail) + c.flush()
member = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3]) + deflate + struct.pack(
    "<II", zlib.crc32(stored + tail), len(stored + tail))
save("crafted-stored-fills-first-piece-tiny", mode(2, "tiny", 2, leave=False), 0, member)
# A dynamic block's header as zlib writes it, not final: a finder takes it for a block start.
c = zlib.compressobj(6, zlib.DEFLATED, -15)
dynamic = c.compress(mixed[:4000]) + c.flush(zlib.Z_SYNC_FLUSH)
header = dynamic[:120]
assert header[0] & 7 == 4
# Stored data with that header after every chunk start: every guess decodes far before it fails.
for shift in (0, 3):
    recipe(f"recipe-stored-fake-starts-{shift}", mode(4, "fast"), 5, 2, shift, 20, body=header)
recipe("recipe-stored-fake-starts-tool", mode(15, "tool"), 0, 2, 1, 100, body=header)
# After a compressed first block the judged first piece says that threads gain: the guesses meet
# the stored data.
recipe("recipe-stored-fake-starts-after-fixed-tool", mode(15, "tool"), 0, 2, 16, 100, body=header)
recipe("recipe-stored-fake-starts-after-fixed-fast", mode(4, "fast"), 3, 2, 17, 40, body=header)
recipe("recipe-stored-fake-starts-tool-cut", mode(15, "tool"), 0, 2, 0, 80, cut=1500, body=header)
recipe("recipe-stored-fake-starts-large-damaged", mode(5, "large", 3), 9, 2, 2, 60, damageAt=2, damageXor=0x11,
       body=header)
# One long fixed block after a short first one, literals and copies in several shares.
for first, share in ((0, 0), (1, 1), (0, 2), (1, 3)):
    recipe(f"recipe-long-block-{first}-{share}", mode(4, "fast"), 7, 3, first | share << 1, 40, body=text[:300])
recipe("recipe-long-block-tool", mode(15, "tool"), 0, 3, 2, 140, body=text[:300])
# Short copies, half the tokens: a ratio of about 2, which the judged first piece takes to gain.
recipe("recipe-long-block-short-copies-tool", mode(15, "tool"), 0, 3, 4 | 1 << 3, 100, body=text[:300])
recipe("recipe-long-block-short-copies-fast", mode(4, "fast"), 3, 3, 5 | 1 << 3, 30, body=text[:300])
recipe("recipe-long-block-tool-cut", mode(4, "tool"), 0, 3, 4, 120, cut=9000, body=text[:300])
recipe("recipe-long-block-large", mode(3, "large", 3), 17, 3, 6, 100, host=3, body=text[:200])
# zlib output of several MiB: levels, flushes (full and sync), cut at the end or in the middle.
for level, flush, size, cut in ((1, 0, 60, 0), (6, 0, 80, 0), (9, 14, 40, 0), (6, 24, 50, 0), (1, 0, 60, 7),
                                (6, 0, 100, 20000), (3, 0, 40, 300)):
    choice = level + flush if flush else level
    recipe(f"recipe-zlib-{level}-{flush}-{cut}-fast", mode(4, "fast"), 11, 4, choice, size, cut=cut, body=text[:500])
recipe("recipe-zlib-1-tool", mode(15, "tool"), 0, 4, 1, 140, body=text[:500])
recipe("recipe-zlib-6-tool-cut", mode(15, "tool", 3), 0, 4, 6, 200, cut=3000, body=text[:500])
recipe("recipe-zlib-6-tool-damaged", mode(4, "tool"), 0, 4, 6, 150, damageAt=3, damageXor=0x80, body=text[:500])
recipe("recipe-zlib-6-large-released", mode(5, "large"), 13, 4, 6, 90, host=3, body=text[:500])
# The tool's bounds with what fails (parameter bits 1-7): threads that cannot start, buffers that
# cannot be had, a stop asked for at once or after 1 or 8 MiB.
for parameter, label in ((0x02, "no-threads"), (0x06, "two-threads"), (0x10, "no-buffers"), (0x20, "four-buffers"), (0x30, "eight-buffers-no-resolve-table"),
                         (0x40, "stop-at-once"), (0x80, "stop-after-1m"), (0xA6, "stop-after-1m-two-threads")):
    recipe(f"recipe-zlib-1-tool-{label}", mode(15, "tool"), parameter, 4, 1, 140, body=text[:500])
recipe("recipe-zlib-6-fast-sink-fails", mode(3, "fast"), 6, 4, 6, 40, host=1 | 9 << 2, body=text[:500])
recipe("recipe-zlib-huffman-fast", mode(4, "fast"), 21, 4, 28, 30, body=text[:500])
# Many members: zlib's of every size, and one small member repeated (as BGZF writes them).
recipe("recipe-zlib-members-fast", mode(4, "fast"), 4, 5, 0, 30, body=text[:400])
recipe("recipe-zlib-members-tool", mode(15, "tool"), 0, 5, 4, 40, body=text[:400])
small = gzip.compress(mixed[:16000], 6, mtime=0)
recipe("recipe-repeated-members-fast", mode(3, "fast"), 2, 1, 0, 60, body=small)
recipe("recipe-repeated-members-cut", mode(4, "fast"), 2, 1, 0, 30, cut=700, body=small)
bgzfLike = gzip.compress((mixed[:7000] * 10)[:65536], 1, mtime=0)
recipe("recipe-bgzf-like-members-tool", mode(15, "tool"), 0, 1, 0, 199, body=bgzfLike)
recipe("recipe-bgzf-like-members-tiny", mode(2, "tiny"), 30, 1, 0, 20, body=bgzfLike)
# Members whose headers carry optional fields and header CRCs, some of them wrong: the engine
# takes a large one whose CRC checks out, the members loop reports a wrong one at its offset.
for choice, size in ((3, 40), (6, 60)):
    recipe(f"recipe-header-fields-{choice}-fast", mode(4, "fast"), 5, 6, choice, size, body=text[:400])
recipe("recipe-header-fields-tiny", mode(3, "tiny"), 20, 6, 1, 8, body=text[:400])
recipe("recipe-header-fields-tool", mode(15, "tool"), 0, 6, 7, 140, body=text[:400])
PY
for f in "$PARALLEL"/*; do
    size=$(stat -c %s "$f")
    [ "$size" -le 16384 ] || { echo "makeCorpus: $f is $size bytes: seeds stay small"; exit 1; }
done

echo "corpus: $(ls "$OUT" | wc -l) files, $(du -sb "$OUT" | cut -f1) bytes"
