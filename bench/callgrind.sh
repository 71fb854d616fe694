#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per decoded byte of one qxUnGz call under callgrind, counting only inside the
# call (the host's read callback included, the kernel's side of the writes not).
# Usage: bench/callgrind.sh [FILE.TAG.gz] [QXBENCH]   (default: medium.txt.z6.gz of the corpus
# in /dev/shm/bench-corpus, and build-bench/bench/qxbench)
# With QXBENCH_ANNOTATE=1 it also prints callgrind_annotate's per-function table.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
input=${1:-/dev/shm/bench-corpus/medium.txt.z6.gz}
bench=${2:-$root/build-bench/bench/qxbench}
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }
[[ -x $bench ]] || { echo "$bench is missing: build with -DQXUNGZ_BUILD_BENCH=ON" >&2; exit 1; }
[[ -f $input ]] || { echo "$input is missing: run bench/make-corpus.sh first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qxbench-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
profile=$work/callgrind.out

# --verify-only makes exactly one call per engine; only ours is selected.
valgrind --tool=callgrind --toggle-collect=qxUnGz --dump-instr=no --callgrind-out-file="$profile" \
    "$bench" --engines qxungz --verify-only --tmp "$work" --csv "$work/result.csv" "$input" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    exit 1
}

instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$profile")
decoded=$(awk -F, 'NR == 2 { print $4 }' "$work/result.csv")
awk -v i="$instructions" -v n="$decoded" -v f="$(basename "$input")" \
    'BEGIN { printf "%s: %.0f instructions for %.0f decoded bytes = %.2f instructions per byte\n", f, i, n, i / n }'
if [[ ${QXUNGZ_ANNOTATE:-${QXBENCH_ANNOTATE:-0}} == 1 ]]; then
    for inclusive in no yes; do
        echo "--- inclusive=$inclusive"
        callgrind_annotate --inclusive=$inclusive "$profile" 2>/dev/null | sed -n '/file:function/,/^$/p' | head -n 20
    done
fi
