#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line coverage of src/ by the test suites: an instrumented Debug build, ctest, then gcovr's
# per-file table and total. Needs gcovr. Usage: scripts/coverage.sh [BUILD_DIR]
# Environment: QXUNGZ_COVERAGE_HTML=1 also writes BUILD/coverage.html.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-hardening-coverage}
command -v gcovr >/dev/null || { echo "coverage: gcovr is not installed (apt-get install gcovr)"; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_FLAGS="--coverage" -DCMAKE_CXX_FLAGS="--coverage" -DCMAKE_EXE_LINKER_FLAGS="--coverage" \
    -DCMAKE_SHARED_LINKER_FLAGS="--coverage" >"$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j"$(nproc)" >"$BUILD.build.log" 2>&1 || { grep -v '^\[' "$BUILD.build.log" | tail -40; exit 1; }
find "$BUILD" -name '*.gcda' -delete
status=0
(cd "$BUILD" && ctest -j"$(nproc)" --timeout 900 >"$BUILD/ctest.log" 2>&1) || status=$?
tail -3 "$BUILD/ctest.log"
[ "$status" -eq 0 ] || echo "coverage: some tests failed (see $BUILD/ctest.log); coverage is of what ran"

GCOVR=(gcovr --root "$ROOT" --object-directory "$BUILD" --filter "$ROOT/src/" --exclude-unreachable-branches
    --exclude-directories ".*/CMakeFiles/[0-9][0-9.]*")
"${GCOVR[@]}" --txt
if [ "${QXUNGZ_COVERAGE_HTML:-0}" = 1 ]; then
    "${GCOVR[@]}" --html-details "$BUILD/coverage.html"
    echo "coverage: $BUILD/coverage.html"
fi
