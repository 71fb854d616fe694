#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per decoded byte of one decoding call under callgrind, counting only inside the
# call (the host's read callback included, the kernel's side of the writes not), in all and
# without the exclusive cost of the CRC-32 functions (every function whose name holds "crc").
# Usage: bench/callgrind.sh [--engine NAME] [--library PATH] [--csv FILE] [FILE.TAG.gz] [QXBENCH]
#   NAME: qxungz (default), zlib, libdeflate, libdeflate-reused, libdeflate-32k or isal; the call
#   counted is qxUnGz for ours and the benchmark's decode function for a peer. --library: the
#   library under test (default: the one qxbench is linked with). FILE defaults to
#   sized/text.txt.z6.gz of the corpus in /dev/shm/bench-corpus, QXBENCH to
#   build-bench/bench/bench/qxbench. Works for the i686 qxbench too. --csv appends
#   "file,engine,bits,decoded,instructions,crc_instructions".
# With QXBENCH_ANNOTATE=1 it also prints callgrind_annotate's per-function table.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
engine=qxungz
csv=
library=()
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
    --engine) engine=$2; shift 2 ;;
    --library) library=(--library "$2"); shift 2 ;;
    --csv) csv=$2; shift 2 ;;
    *) echo "usage: $0 [--engine NAME] [--library PATH] [--csv FILE] [FILE.TAG.gz] [QXBENCH]" >&2; exit 2 ;;
    esac
done
input=${1:-/dev/shm/bench-corpus/sized/text.txt.z6.gz}
bench=${2:-$root/build-bench/bench/bench/qxbench}
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }
[[ -x $bench ]] || { echo "$bench is missing: build with -DQXUNGZ_BUILD_BENCH=ON" >&2; exit 1; }
[[ -f $input ]] || { echo "$input is missing: run bench/make-corpus.sh first" >&2; exit 1; }
case $engine in
qxungz) toggle=qxUnGz ;;
zlib) toggle=decodeZlib ;;
libdeflate) toggle=decodeLibdeflate ;;
libdeflate-reused) toggle=decodeLibdeflateReused ;;
libdeflate-32k) toggle=decodeLibdeflateReused32k ;;
isal) toggle=decodeIsal ;;
*) echo "unknown engine $engine" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/qxbench-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
profile=$work/callgrind.out

# --verify-only makes exactly one call per engine; only the one counted is selected.
valgrind --tool=callgrind --toggle-collect="$toggle" --dump-instr=no --callgrind-out-file="$profile" \
    "$bench" "${library[@]}" --engines "$engine" --verify-only --tmp "$work" --csv "$work/result.csv" "$input" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    exit 1
}

instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$profile")
decoded=$(awk -F, 'NR == 2 { print $4 }' "$work/result.csv")
bits=$(file -L "$bench" | grep -q '32-bit' && echo 32 || echo 64)
# Exclusive cost per function; the CRC functions are those with "crc" in their name.
callgrind_annotate --inclusive=no --threshold=100 "$profile" 2>/dev/null >"$work/functions"
crc=$(awk 'tolower($0) ~ /:[^ ]*crc/ && $1 ~ /^[0-9,]+$/ { gsub(",", "", $1); sum += $1 } END { printf "%.0f", sum }' \
    "$work/functions")
awk -v i="$instructions" -v c="$crc" -v n="$decoded" -v f="$(basename "$input")" -v e="$engine" -v b="$bits" \
    'BEGIN { printf "%s %s (%s-bit): %.0f instructions for %.0f decoded bytes = %.2f per byte, %.2f without the CRC\n",
             f, e, b, i, n, i / n, (i - c) / n }'
if [[ -n $csv ]]; then
    [[ -s $csv ]] || echo "file,engine,bits,decoded,instructions,crc_instructions" >"$csv"
    echo "$(basename "$input"),$engine,$bits,$decoded,$instructions,$crc" >>"$csv"
fi
if [[ ${QXUNGZ_ANNOTATE:-${QXBENCH_ANNOTATE:-0}} == 1 ]]; then
    for inclusive in no yes; do
        echo "--- inclusive=$inclusive"
        callgrind_annotate --inclusive=$inclusive "$profile" 2>/dev/null | sed -n '/file:function/,/^$/p' | head -n 20
    done
fi
