#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer target with clang and the sanitizers, and fuzzes a copy of the seed corpus
# for a bounded time. Fails on any finding; a finding is left in BUILD/findings to be added to
# fuzz/corpus (as finding-NAME) once fixed, so that the corpus replay test keeps it.
# Usage: scripts/check-fuzz.sh [BUILD_DIR]
# Environment: QXUNGZ_FUZZ_SECONDS (default 90), QXUNGZ_FUZZ_JOBS (parallel workers, default 1).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-hardening-fuzz}
SECONDS_TO_RUN=${QXUNGZ_FUZZ_SECONDS:-90}
JOBS=${QXUNGZ_FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQXUNGZ_BUILD_FUZZ=ON \
    -DQXUNGZ_BUILD_TESTS=OFF -DQXUNGZ_BUILD_TOOLS=OFF >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" --target qxungz_fuzz -j"$(nproc)" >"$BUILD.build.log" 2>&1 ||
    { tail -40 "$BUILD.build.log"; exit 1; }

WORK=$BUILD/corpus-run
FINDINGS=$BUILD/findings
rm -rf "$WORK" "$FINDINGS"
mkdir -p "$WORK" "$FINDINGS"
cp "$ROOT"/fuzz/corpus/* "$WORK"/

# Outputs go to a folder of this run, in memory where possible; fork mode's workers are killed at
# the end and cannot clean up after themselves.
OUTPUTS=$(mktemp -d "$(test -d /dev/shm && echo /dev/shm || echo "${TMPDIR:-/tmp}")/qxungz-fuzz-run-XXXXXX")
trap 'rm -rf "$OUTPUTS"' EXIT
export QXUNGZ_FUZZ_TMP=$OUTPUTS
ARGS=(-max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 -timeout=10 -max_len=40000 -print_final_stats=1
    -artifact_prefix="$FINDINGS/")
[ "$JOBS" -gt 1 ] && ARGS+=(-fork="$JOBS")
status=0
(cd "$BUILD" && ./fuzz/qxungz_fuzz "${ARGS[@]}" "$WORK") >"$BUILD/fuzz.log" 2>&1 || status=$?

# One process prints final stats; fork mode prints a line per job.
grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|Done [0-9]+ runs|^#[0-9]+: cov' \
    "$BUILD/fuzz.log" | tail -3 || true
found=$(find "$FINDINGS" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|check failed|runtime error' "$BUILD/fuzz.log" | head -20
    echo "check-fuzz: FAILED (exit $status, $found finding(s) in $FINDINGS; log $BUILD/fuzz.log)"
    exit 1
fi
echo "check-fuzz: no findings in ${SECONDS_TO_RUN} s ($(ls "$WORK" | wc -l) corpus entries after the run)"
