#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and the sanitizers, and fuzzes a copy of the seed corpus
# with each for a bounded time: the promise checker (fuzzTarget.cpp), the differential target
# against zlib (differentialTarget.cpp), then the parallel engine against the sequential loop
# (parallelTarget.cpp), and the member threads against it (memberThreadsTarget.cpp). Fails on any
# finding; a finding is left in BUILD_ROOT/fuzz/findings (or findings-differential,
# findings-parallel, findings-parallel-all, findings-member-threads) to be added to fuzz/corpus (as
# finding-NAME, or fuzz/corpus/parallel for the parallel target's inputs) once fixed, so that the
# corpus replay test keeps it.
# Usage: scripts/check-fuzz.sh [BUILD_ROOT]   (builds the fuzz preset in BUILD_ROOT/fuzz)
# Environment: QXUNGZ_FUZZ_SECONDS (default 90), QXUNGZ_FUZZ_DIFF_SECONDS (default 60),
# QXUNGZ_FUZZ_PARALLEL_SECONDS (default 30, the parallel engine against the sequential loop at
# its tiny bounds, inputs as they stand), QXUNGZ_FUZZ_PARALLEL_ALL_SECONDS (default 60: the
# parallel target again with every bound set of parallelTarget.cpp and the recipes of
# fuzz/corpus/parallel, inputs of several MiB at the tool's own bounds; 0 leaves it out),
# QXUNGZ_FUZZ_MEMBER_THREADS_SECONDS (default 30, the member threads against the sequential loop),
# QXUNGZ_FUZZ_GROWING_SECONDS (default 30, the parallel engine over an input still arriving, with
# the recipes of fuzz/corpus/parallel; 0 leaves it out),
# QXUNGZ_FUZZ_JOBS (parallel workers, default 1).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROOT=$QX_ROOT
BUILD=$(buildRootOf "${1:-}")/fuzz
SECONDS_TO_RUN=${QXUNGZ_FUZZ_SECONDS:-90}
DIFF_SECONDS=${QXUNGZ_FUZZ_DIFF_SECONDS:-60}
PARALLEL_SECONDS=${QXUNGZ_FUZZ_PARALLEL_SECONDS:-30}
MEMBER_THREADS_SECONDS=${QXUNGZ_FUZZ_MEMBER_THREADS_SECONDS:-30}
JOBS=${QXUNGZ_FUZZ_JOBS:-1}
PARALLEL_ALL_SECONDS=${QXUNGZ_FUZZ_PARALLEL_ALL_SECONDS:-60}
GROWING_SECONDS=${QXUNGZ_FUZZ_GROWING_SECONDS:-30}

configurePreset fuzz "$BUILD"
buildTree "$BUILD" --target qxungz_fuzz qxungz_fuzz_differential qxungz_fuzz_parallel qxungz_fuzz_member_threads \
    qxungz_fuzz_growing_input

# Outputs go to a folder of this run, in memory where possible; fork mode's workers are killed at
# the end and cannot clean up after themselves.
OUTPUTS=$(mktemp -d "$(test -d /dev/shm && echo /dev/shm || echo "${TMPDIR:-/tmp}")/qxungz-fuzz-run-XXXXXX")
trap 'rm -rf "$OUTPUTS"' EXIT
export QXUNGZ_FUZZ_TMP=$OUTPUTS

fuzz() { # TARGET SECONDS SUFFIX [BOUNDS]   (BOUNDS of the parallel target: tiny or all)
    local target=$1 seconds=$2 suffix=$3 bounds=${4:-tiny}
    local work=$BUILD/corpus-run$suffix findings=$BUILD/findings$suffix log=$BUILD/fuzz$suffix.log
    rm -rf "$work" "$findings"
    mkdir -p "$work" "$findings"
    find "$ROOT/fuzz/corpus" -maxdepth 1 -type f -exec cp {} "$work"/ \;
    local rss=2048 timeout=10
    if [ "$bounds" = all ]; then
        cp "$ROOT"/fuzz/corpus/parallel/* "$work"/
        # Recipes build inputs of tens of MiB, decoded twice on up to 15 threads under ASan.
        rss=3072 timeout=60
    fi
    local args=(-max_total_time="$seconds" -rss_limit_mb="$rss" -timeout="$timeout" -report_slow_units="$timeout"
        -max_len=40000 -print_final_stats=1 -artifact_prefix="$findings/")
    [ "$JOBS" -gt 1 ] && args+=(-fork="$JOBS")
    local status=0
    (cd "$BUILD" && QXUNGZ_FUZZ_PARALLEL_BOUNDS=$bounds "./fuzz/$target" "${args[@]}" "$work") >"$log" 2>&1 ||
        status=$?

    # One process prints final stats; fork mode prints a line per job.
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|Done [0-9]+ runs|^#[0-9]+: cov' \
        "$log" | tail -3 || true
    local found
    # Slow units are noted, not failed: the run's timeout fails what is too slow.
    found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        grep -E 'ERROR|SUMMARY|check failed|runtime error' "$log" | head -20
        echo "check-fuzz: $target FAILED (exit $status, $found finding(s) in $findings; log $log)"
        return 1
    fi
    echo "check-fuzz: $target: no findings in ${seconds} s ($(ls "$work" | wc -l) corpus entries after the run)"
}

status=0
fuzz qxungz_fuzz "$SECONDS_TO_RUN" "" || status=1
fuzz qxungz_fuzz_differential "$DIFF_SECONDS" -differential || status=1
fuzz qxungz_fuzz_parallel "$PARALLEL_SECONDS" -parallel || status=1
if [ "$PARALLEL_ALL_SECONDS" -gt 0 ]; then
    fuzz qxungz_fuzz_parallel "$PARALLEL_ALL_SECONDS" -parallel-all all || status=1
fi
fuzz qxungz_fuzz_member_threads "$MEMBER_THREADS_SECONDS" -member-threads || status=1
if [ "$GROWING_SECONDS" -gt 0 ]; then
    fuzz qxungz_fuzz_growing_input "$GROWING_SECONDS" -growing all || status=1
fi
exit $status
