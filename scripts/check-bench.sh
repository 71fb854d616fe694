#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark's smoke run for ./check (bench/run-all.sh --smoke): builds the kit for x86-64,
# i686 Linux and the Win32 DLL, decodes a small corpus once with every engine of each build and
# with the A/B timer, and requires that every output verified and qxUnGz's heap was counted. It
# asserts no speed. The 32-bit builds run only where the kernel runs 32-bit programs itself: a
# time taken under an emulator says nothing about the code.
# Needs: zlib1g-dev libdeflate-dev libisal-dev libdeflate-tools python3; for the 32-bit builds
# g++-multilib zlib1g-dev:i386 libdeflate-dev:i386, g++-mingw-w64-i686 libz-mingw-w64-dev wine.
# Usage: scripts/check-bench.sh [BUILD_ROOT]   (builds in BUILD_ROOT/{bench,bench-i686,bench-win32})
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(buildRootOf "${1:-}")
echo "check-bench: $(sayThirtyTwoBit || true)"
builds=x86-64
if nativeThirtyTwoBit; then
    builds=x86-64,i686,win32
fi
status=0
QXBENCH_BUILD_ROOT=$build "$QX_ROOT/bench/run-all.sh" --smoke --builds "$builds" --out "$build/bench-smoke" || status=1
how=native
[ $status = 0 ] || how=failed
reportSuite "benchmark smoke run: x86-64" "$how"
if [ "$builds" = x86-64 ]; then
    reportSuite "benchmark smoke run: i686, Win32" "not here" \
        "32-bit programs do not run natively here, and a time under an emulator means nothing"
else
    reportSuite "benchmark smoke run: i686, Win32" "$how" "timed natively"
fi
exit $status
