#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark's smoke run for ./check (bench/run-all.sh --smoke): builds the kit for x86-64,
# i686 Linux and the Win32 DLL, decodes a small corpus once with every engine of each build and
# with the A/B timer, and requires that every output verified and qxUnGz's heap was counted. It
# asserts no speed.
# Needs: zlib1g-dev libdeflate-dev libisal-dev libdeflate-tools python3; for the 32-bit builds
# g++-multilib zlib1g-dev:i386 libdeflate-dev:i386, g++-mingw-w64-i686 libz-mingw-w64-dev wine.
# Usage: scripts/check-bench.sh [BUILD_ROOT]   (builds in BUILD_ROOT/{bench,bench-i686,bench-win32})
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(buildRootOf "${1:-}")
QXBENCH_BUILD_ROOT=$build exec "$QX_ROOT/bench/run-all.sh" --smoke --out "$build/bench-smoke"
