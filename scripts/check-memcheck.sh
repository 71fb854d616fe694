#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# valgrind memcheck over the shared library through a small host, on valid and malformed members,
# and over the failure-path unit tests. Fails on any memory error or definite/indirect leak, or
# on a result other than the one expected.
# Usage: scripts/check-memcheck.sh [BUILD_ROOT]   (the release preset's BUILD_ROOT/release, built
# here if it holds no library yet)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROOT=$QX_ROOT
BUILD=$(buildRootOf "${1:-}")/release
if [ ! -e "$BUILD/libqxungz.so" ] || [ ! -x "$BUILD/tests/qxungz_unit_tests" ]; then
    configureAndBuild release "$BUILD"
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
HOST=$WORK/memcheckHost
g++ -std=c++20 -O1 -g -Wall -Wextra -Werror -I"$ROOT/include" "$ROOT/fuzz/memcheckHost.cpp" \
    -L"$BUILD" -Wl,-rpath,"$BUILD" -lqxungz -o "$HOST"

VALGRIND=(valgrind -q --tool=memcheck --leak-check=full --error-exitcode=1 --errors-for-leak-kinds=definite,indirect
    --track-fds=no)
CORPUS=$ROOT/fuzz/corpus
# A corpus file without its two control bytes is a plain member.
member() { tail -c +3 "$CORPUS/$1" >"$WORK/$2"; }
member python-gzip-9-mixed mixed.gz
member zopfli-text zopfli.gz
member libdeflate-12-mixed libdeflate.gz
member crafted-mixed-blocks blocks.gz
member zlib-flushed-blocks flushed.gz
member python-gzip-6-zeros zeros.gz
member python-gzip-6-empty empty.gz
member crafted-bad-oversubscribed oversubscribed.gz
member crafted-bad-truncated-block truncatedBlock.gz
member crafted-bad-crc badCrc.gz
head -c 5000 "$WORK/mixed.gz" >"$WORK/truncated.gz"
head -c 4000 /dev/urandom >"$WORK/noise.gz"
{ head -c 10 "$WORK/mixed.gz"; head -c 3000 /dev/urandom; } >"$WORK/noiseAfterHeader.gz"

failed=0
# case FILE CHUNK EXPECTED_RESULT
check() {
    local file=$1 chunk=$2 want=$3 status=0
    rm -f "$WORK/out"
    "${VALGRIND[@]}" "$HOST" "$WORK/$file" "$WORK/out" "$chunk" || status=$?
    if [ "$status" -ne $((10 + want)) ]; then
        echo "memcheck: $file (reads of $chunk): exit $status, want result $want"
        failed=1
    fi
}
check mixed.gz 0 0
check mixed.gz 1 0
check zopfli.gz 7 0
check libdeflate.gz 0 0
check blocks.gz 3 0
check flushed.gz 0 0
check zeros.gz 0 0
check empty.gz 0 0
check oversubscribed.gz 0 3
check truncatedBlock.gz 0 3
check badCrc.gz 0 3
check truncated.gz 0 3
check noise.gz 0 3
check noiseAfterHeader.gz 0 3
echo "memcheck: 14 host runs done"

# GoogleTest prints a test parameter it has no printer for as raw bytes, padding included.
cat >"$WORK/gtest.supp" <<'SUPP'
{
   gtest-prints-parameter-padding
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-prints-parameter-padding-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP
# The failure paths with the real heap: every allocation and write failing in turn, broken sources.
if ! "${VALGRIND[@]}" --suppressions="$WORK/gtest.supp" "$BUILD/tests/qxungz_unit_tests" --gtest_brief=1 \
    --gtest_filter='FaultInjection*:*WriteFailure*:*ShortWrites*:*SourceContract*:OutputPath*:*ReplacedPath*' \
    >"$WORK/unit.log" 2>&1; then
    # A test failing is the test suite's business; memcheck fails only on its own findings.
    if grep -qE '^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|Syscall param)|definitely lost|indirectly lost' \
        "$WORK/unit.log"; then
        grep -E '^==[0-9]+==' "$WORK/unit.log" | head -40
        failed=1
    fi
fi
echo "memcheck: failure-path unit tests done"
[ "$failed" -eq 0 ] && echo "check-memcheck: passed" || { echo "check-memcheck: FAILED"; exit 1; }
