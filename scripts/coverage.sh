#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line coverage of src/ by the test suites: an instrumented Debug build, ctest, then gcovr's
# per-file table and total. Needs gcovr. Usage: scripts/coverage.sh [BUILD_ROOT]   (the coverage
# preset, in BUILD_ROOT/coverage)
# With --parallel-fuzz, the coverage of src/parallel by the parallel fuzz target's corpus
# instead: the target built with g++ against the instrumented engine, each input of
# fuzz/corpus/parallel, fuzz/corpus and the folders given replayed in a process of its own.
#   scripts/coverage.sh --parallel-fuzz [BUILD_ROOT [CORPUS...]]   (in BUILD_ROOT/coverage-parallel-fuzz)
# With --threads-fuzz, the coverage of src/parallel and src/memberThreads by the corpora of the
# three threaded targets (the parallel engine, the engine over an input still arriving, the
# member threads), each folder given with the target it feeds; the seeds of fuzz/corpus (and
# fuzz/corpus/parallel for the first two) are replayed with them:
#   scripts/coverage.sh --threads-fuzz [BUILD_ROOT [parallel=DIR | growing=DIR | members=DIR ...]]
#   (in BUILD_ROOT/coverage-threads-fuzz)
# Environment: QXUNGZ_COVERAGE_HTML=1 also writes BUILD_ROOT/coverage/coverage.html.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROOT=$QX_ROOT
command -v gcovr >/dev/null || { echo "coverage: gcovr is not installed (apt-get install gcovr)"; exit 1; }
FUZZ=0
if [ "${1:-}" = --parallel-fuzz ]; then
    FUZZ=1
    shift
elif [ "${1:-}" = --threads-fuzz ]; then
    FUZZ=2
    shift
fi
BUILD=$(buildRootOf "${1:-}")/coverage
[ $# -gt 0 ] && shift

# NAME SOURCE...: a replayer of a fuzz target in BUILD, against the instrumented library.
buildReplay() {
    local name=$1
    shift
    (cd "$BUILD" && g++ -std=c++20 -O0 -g --coverage -fprofile-update=atomic -I"$ROOT/include" -I"$ROOT/src" \
        -I"$ROOT/src/members" -I"$ROOT/fuzz" -I"$ROOT/tests" "$@" "$ROOT/fuzz/replayMain.cpp" \
        "$BUILD/libqxungz_internal.a" -lz -pthread -o "$BUILD/$name")
}

# REPLAY LOG_NAME FOLDER...: every file of the folders replayed, in batches on QXUNGZ_JOBS processes
# at once (gcov merges the counts under a lock).
replayAll() {
    local replay=$1 logName=$2
    shift 2
    if ! find "$@" -maxdepth 1 -type f ! -name '.*' -print0 |
        xargs -0 -n 40 -P "$QX_JOBS" "$replay" 2>"$BUILD/$logName.log" >"$BUILD/$logName.out"; then
        echo "coverage: some inputs failed (see $BUILD/$logName.log); coverage is of the runs that ended"
    fi
    awk -v name="$logName" '{ inputs += $2; failed += $4 } END { print "coverage: " name ": replayed " inputs " inputs, " failed " failed" }' \
        "$BUILD/$logName.out"
}

if [ "$FUZZ" = 2 ]; then
    BUILD=$BUILD-threads-fuzz
    configurePreset coverage "$BUILD" -DCMAKE_C_FLAGS="--coverage -fprofile-update=atomic" \
        -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic"
    buildTree "$BUILD" --target qxungz_internal
    find "$BUILD" -name '*.gcda' -delete
    buildReplay parallelFuzzReplay "$ROOT/fuzz/parallelTarget.cpp" "$ROOT/fuzz/parallelInputs.cpp" \
        "$ROOT/tests/support/deflateWriter.cpp"
    buildReplay growingFuzzReplay "$ROOT/fuzz/growingInputTarget.cpp" "$ROOT/fuzz/parallelInputs.cpp" \
        "$ROOT/tests/support/deflateWriter.cpp"
    buildReplay memberThreadsFuzzReplay "$ROOT/fuzz/memberThreadsTarget.cpp"
    parallel=("$ROOT/fuzz/corpus" "$ROOT/fuzz/corpus/parallel")
    growing=("$ROOT/fuzz/corpus" "$ROOT/fuzz/corpus/parallel")
    members=("$ROOT/fuzz/corpus")
    for given in "$@"; do
        case $given in
        parallel=*) parallel+=("${given#parallel=}") ;;
        growing=*) growing+=("${given#growing=}") ;;
        members=*) members+=("${given#members=}") ;;
        *) echo "coverage: $given: name the target, as parallel=DIR, growing=DIR or members=DIR" >&2; exit 2 ;;
        esac
    done
    replayAll "$BUILD/parallelFuzzReplay" parallel "${parallel[@]}"
    replayAll "$BUILD/growingFuzzReplay" growing "${growing[@]}"
    replayAll "$BUILD/memberThreadsFuzzReplay" members "${members[@]}"
    GCOVR=(gcovr --root "$ROOT" --object-directory "$BUILD" --filter "$ROOT/src/parallel/"
        --filter "$ROOT/src/memberThreads/" --gcov-ignore-parse-errors --exclude-unreachable-branches
        --exclude-directories ".*/CMakeFiles/[0-9][0-9.]*" "$BUILD")
    "${GCOVR[@]}" --txt
    if [ "${QXUNGZ_COVERAGE_HTML:-0}" = 1 ]; then
        "${GCOVR[@]}" --html-details "$BUILD/coverage.html"
        echo "coverage: $BUILD/coverage.html"
    fi
    exit 0
fi

if [ "$FUZZ" = 1 ]; then
    # A tree of its own: the engine's threads count at once, which needs atomic counters.
    BUILD=$BUILD-parallel-fuzz
    configurePreset coverage "$BUILD" -DCMAKE_C_FLAGS="--coverage -fprofile-update=atomic" \
        -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic"
    # The test build of the library (with its seams, which the target switches), the members
    # loop and the engine.
    buildTree "$BUILD" --target qxungz_internal
    find "$BUILD" -name '*.gcda' -delete
    REPLAY=$BUILD/parallelFuzzReplay
    (cd "$BUILD" && g++ -std=c++20 -O0 -g --coverage -fprofile-update=atomic -I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/src/members" \
        -I"$ROOT/fuzz" -I"$ROOT/tests" "$ROOT/fuzz/parallelTarget.cpp" "$ROOT/fuzz/replayMain.cpp" \
        "$ROOT/fuzz/parallelInputs.cpp" "$ROOT/tests/support/deflateWriter.cpp" \
        "$BUILD/libqxungz_internal.a" -lz -pthread -o "$REPLAY")
    # Batches on QXUNGZ_JOBS processes at once (gcov merges the counts under a lock).
    if ! find "$ROOT/fuzz/corpus" "$ROOT/fuzz/corpus/parallel" "$@" -maxdepth 1 -type f -print0 |
        xargs -0 -n 40 -P "$QX_JOBS" "$REPLAY" 2>"$BUILD/replay.log" >"$BUILD/replay.out"; then
        echo "coverage: some inputs failed (see $BUILD/replay.log); coverage is of the runs that ended"
    fi
    awk '{ inputs += $2; failed += $4 } END { print "coverage: replayed " inputs " inputs, " failed " failed" }' \
        "$BUILD/replay.out"
    # The children inherit the parent's counters at fork: its own counts (not the engine's) can
    # come out negative, which gcov prints and gcovr refuses.
    GCOVR=(gcovr --root "$ROOT" --object-directory "$BUILD" --filter "$ROOT/src/parallel/" --gcov-ignore-parse-errors
        --exclude-unreachable-branches --exclude-directories ".*/CMakeFiles/[0-9][0-9.]*" "$BUILD")
    "${GCOVR[@]}" --txt
    if [ "${QXUNGZ_COVERAGE_HTML:-0}" = 1 ]; then
        "${GCOVR[@]}" --html-details "$BUILD/coverage.html"
        echo "coverage: $BUILD/coverage.html"
    fi
    exit 0
fi

configureAndBuild coverage "$BUILD"
find "$BUILD" -name '*.gcda' -delete
status=0
testPreset coverage "$BUILD" >"$BUILD/ctest.log" 2>&1 || status=$?
tail -3 "$BUILD/ctest.log"
[ "$status" -eq 0 ] || echo "coverage: some tests failed (see $BUILD/ctest.log); coverage is of what ran"

GCOVR=(gcovr --root "$ROOT" --object-directory "$BUILD" --filter "$ROOT/src/" --exclude-unreachable-branches
    --exclude-directories ".*/CMakeFiles/[0-9][0-9.]*" "$BUILD")
"${GCOVR[@]}" --txt
if [ "${QXUNGZ_COVERAGE_HTML:-0}" = 1 ]; then
    "${GCOVR[@]}" --html-details "$BUILD/coverage.html"
    echo "coverage: $BUILD/coverage.html"
fi
