#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The parallel engine attacked from outside, through the tool: large inputs of the shapes that
# broke it (members cut at random points, damaged last bytes, stored data with block headers a
# finder accepts after every chunk start, long fixed blocks of 130 MiB to 1 GiB after a short one, 200
# members, BGZF-like members of 64 KiB), each decoded with -p 1 and -p 15 to standard output and
# as a file, compared on status, stderr, bytes and what is left in the folder; then with the
# ASan build at -p 15. Prints a line per input and case; exit status 1 if any differed.
# Usage: fuzz/attackTool.sh UNGZ UNGZ_ASAN BUILDER WORK   (BUILDER: qxungz_parallel_input of the
# fuzz build; WORK: a folder with a few GiB free). Needs python3, libdeflate-gzip and pigz.
# Environment: QXUNGZ_ATTACK_SEED (default 28) chooses the cuts; QXUNGZ_ATTACK_ONLY, a pattern,
# keeps the inputs whose names match it.
set -uo pipefail
UNGZ=$(realpath "$1")
ASAN=$(realpath "$2")
BUILDER=$(realpath "$3")
WORK=$(realpath -m "$4")
HERE=$(cd "$(dirname "$0")" && pwd)
SEEDS=$HERE/corpus/parallel
SEED=${QXUNGZ_ATTACK_SEED:-28}
ONLY=${QXUNGZ_ATTACK_ONLY:-}
mkdir -p "$WORK/inputs"
IN=$WORK/inputs

# Inputs, made once per folder.
if [ ! -f "$IN/.made" ]; then
    python3 - "$IN" "$SEED" <<'PY'
import gzip, os, random, sys, zlib
out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
words = ("gzip member window block literal length distance code table header trailer crc the of and "
         "to in is that for it as with was on be by at this had not are but from or have an they which").split()
def text(n):
    parts, size = [], 0
    while size < n:
        w = rng.choice(words) + rng.choice("     \n,.")
        parts.append(w)
        size += len(w)
    return "".join(parts).encode()[:n]
body = text(40 << 20)
open(os.path.join(out, "text"), "wb").write(body)
open(os.path.join(out, "zlib-6.gz"), "wb").write(gzip.compress(body, 6, mtime=0))
# 200 members of 512 KiB of output each, and BGZF-like members of 64 KiB.
with open(os.path.join(out, "members-200.gz"), "wb") as f:
    for i in range(200):
        f.write(gzip.compress(body[i << 19:(i + 1) << 19], 6, mtime=0))
with open(os.path.join(out, "bgzf-like-64k.gz"), "wb") as f:
    for i in range(0, 32 << 20, 65280):
        f.write(gzip.compress(body[i:i + 65280], 6, mtime=0))
PY
    libdeflate-gzip -1 -c "$IN/text" >"$IN/libdeflate-1.gz"
    pigz -9 -n -c "$IN/text" >"$IN/pigz-9.gz"
    # Cut at random points past the first chunks, and the last deflate bytes damaged.
    python3 - "$IN" "$SEED" <<'PY'
import os, random, sys
out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed + 1)
for name in ("zlib-6", "libdeflate-1", "pigz-9"):
    data = open(os.path.join(out, name + ".gz"), "rb").read()
    for k in range(3):
        cut = rng.randrange(5 << 20, len(data) - 1)
        open(os.path.join(out, f"{name}-cut-{k}.gz"), "wb").write(data[:cut])
    for back in (9, 10, 16, 40):
        damaged = bytearray(data)
        damaged[-back] ^= 0x5A
        open(os.path.join(out, f"{name}-damaged-{back}.gz"), "wb").write(bytes(damaged))
PY
    # The fuzz target's recipes, scaled: fake starts after every chunk start (the tool's 512 KiB
    # and 4 MiB), and a long block of 128 MiB after a short one.
    # (Sizes: the seed's units of 32 KiB times the scale.)
    "$BUILDER" "$SEEDS/recipe-stored-fake-starts-tool" "$IN/stored-fake-starts-512k.gz" 20 524288
    "$BUILDER" "$SEEDS/recipe-stored-fake-starts-tool" "$IN/stored-fake-starts-4m.gz" 20 4194304
    "$BUILDER" "$SEEDS/recipe-stored-fake-starts-after-fixed-tool" "$IN/stored-fake-starts-after-fixed-512k.gz" 20 524288
    "$BUILDER" "$SEEDS/recipe-stored-fake-starts-after-fixed-tool" "$IN/stored-fake-starts-after-fixed-4m.gz" 20 4194304
    "$BUILDER" "$SEEDS/recipe-long-block-0-0" "$IN/long-block-ratio-1.gz" 100
    "$BUILDER" "$SEEDS/recipe-long-block-tool" "$IN/long-block-ratio-20.gz" 60
    "$BUILDER" "$SEEDS/recipe-long-block-short-copies-tool" "$IN/long-block-ratio-2.gz" 325
    rm -f "$IN/text"
    touch "$IN/.made"
fi

failed=0
# run NAME BINARY THREADS MODE: MODE c (standard output) or f (a file beside a copy of the input).
# Leaves WORK/r/NAME-THREADS-MODE.{status,err,out,left,time}.
run() {
    local name=$1 binary=$2 threads=$3 mode=$4
    local tag=$WORK/r/$name-$threads-$mode$5
    mkdir -p "$WORK/r"
    if [ "$mode" = c ]; then
        /usr/bin/time -f "%e %M" -o "$tag.time" "$binary" -c -p "$threads" "$IN/$name" >"$tag.out" 2>"$tag.err"
        echo $? >"$tag.status"
        : >"$tag.left"
    else
        local dir=$WORK/d-$threads
        rm -rf "$dir"
        mkdir -p "$dir"
        cp "$IN/$name" "$dir/$name"
        (cd "$dir" && /usr/bin/time -f "%e %M" -o "$tag.time" "$binary" -p "$threads" "$name" >/dev/null 2>"$tag.err")
        echo $? >"$tag.status"
        (cd "$dir" && ls -A | grep -vxF "$name" | while read -r f; do echo "$f $(stat -c %s "$f")"; done) >"$tag.left"
        local output=${name%.gz}
        if [ -f "$dir/$output" ]; then mv "$dir/$output" "$tag.out"; else : >"$tag.out"; fi
        rm -rf "$dir"
    fi
}

for input in "$IN"/*.gz; do
    name=$(basename "$input")
    [ -n "$ONLY" ] && [[ $name != *$ONLY* ]] && continue
    for mode in c f; do
        run "$name" "$UNGZ" 1 $mode ""
        run "$name" "$UNGZ" 15 $mode ""
        one=$WORK/r/$name-1-$mode
        many=$WORK/r/$name-15-$mode
        verdict=same
        cmp -s "$one.status" "$many.status" || verdict="status $(cat "$one.status")/$(cat "$many.status")"
        cmp -s "$one.err" "$many.err" || verdict="$verdict; stderr differs"
        cmp -s "$one.out" "$many.out" || verdict="$verdict; bytes $(stat -c %s "$one.out")/$(stat -c %s "$many.out")"
        cmp -s "$one.left" "$many.left" || verdict="$verdict; left: $(tr '\n' ' ' <"$many.left")"
        [ "$verdict" = same ] || failed=1
        printf '%-34s %s  -p 1: %s s %s KB, -p 15: %s s %s KB, status %s  %s\n' "$name" "$mode" \
            $(cat "$one.time" | tail -1) $(cat "$many.time" | tail -1) "$(cat "$one.status")" "$verdict"
    done
    # The ASan build at -p 15, to standard output, against -p 1's bytes.
    run "$name" "$ASAN" 15 c "-asan"
    asan=$WORK/r/$name-15-c-asan
    verdict=same
    grep -q "ERROR: AddressSanitizer\|runtime error" "$asan.err" && verdict="ASan: $(grep -m1 -o 'ERROR: AddressSanitizer: [a-z-]*\|runtime error.*' "$asan.err")"
    cmp -s "$WORK/r/$name-1-c.out" "$asan.out" || verdict="$verdict; bytes differ"
    cmp -s "$WORK/r/$name-1-c.status" "$asan.status" || verdict="$verdict; status $(cat "$asan.status")"
    [ "$verdict" = same ] || failed=1
    printf '%-34s asan -p 15: %s s %s KB  %s\n' "$name" $(cat "$asan.time" | tail -1) "$verdict"
    rm -f "$WORK"/r/"$name"-*.out
done
exit $failed
