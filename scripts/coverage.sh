#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line coverage of src/ by the test suites: an instrumented Debug build, ctest, then gcovr's
# per-file table and total. Needs gcovr. Usage: scripts/coverage.sh [BUILD_ROOT]   (the coverage
# preset, in BUILD_ROOT/coverage)
# Environment: QXUNGZ_COVERAGE_HTML=1 also writes BUILD_ROOT/coverage/coverage.html.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROOT=$QX_ROOT
command -v gcovr >/dev/null || { echo "coverage: gcovr is not installed (apt-get install gcovr)"; exit 1; }
BUILD=$(buildRootOf "${1:-}")/coverage

configureAndBuild coverage "$BUILD"
find "$BUILD" -name '*.gcda' -delete
status=0
testPreset coverage "$BUILD" >"$BUILD/ctest.log" 2>&1 || status=$?
tail -3 "$BUILD/ctest.log"
[ "$status" -eq 0 ] || echo "coverage: some tests failed (see $BUILD/ctest.log); coverage is of what ran"

GCOVR=(gcovr --root "$ROOT" --object-directory "$BUILD" --filter "$ROOT/src/" --exclude-unreachable-branches
    --exclude-directories ".*/CMakeFiles/[0-9][0-9.]*")
"${GCOVR[@]}" --txt
if [ "${QXUNGZ_COVERAGE_HTML:-0}" = 1 ]; then
    "${GCOVR[@]}" --html-details "$BUILD/coverage.html"
    echo "coverage: $BUILD/coverage.html"
fi
