#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the two 32-bit targets and runs their whole test suites: the Windows DLL (tests under
# wine) and the i386 Linux library (tests run natively).
# Usage: scripts/check-cross.sh [BUILD_ROOT]
#   Builds the presets win32 and i686 in BUILD_ROOT/win32 and BUILD_ROOT/i686 (default root:
#   build-check). CTEST_PARALLEL_LEVEL sets how many tests run at once (default: the processor
#   count), QXUNGZ_WINE_TEST_JOBS how many of the Windows ones.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
SOURCE=$QX_ROOT
BUILD_ROOT=$(buildRootOf "${1:-}") || exit 1

FAILED=()

say() { echo "check-cross: $*"; }

trap wineStop EXIT

needTools() {
    local target=$1 missing=()
    shift
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        say "$target: cannot build, missing ${missing[*]}"
        return 1
    fi
}

# Says which suites this configuration leaves out, and why, from what CMake reported.
reportSuites() {
    local target=$1 configureLog=$2 directory=$3
    local notes
    notes=$(grep -iE 'not built|not found: ' "$configureLog" | sed 's/^-- //')
    if [ -n "$notes" ]; then
        while IFS= read -r line; do say "$target: NOT BUILT: $line"; done <<<"$notes"
    fi
    if [ -d "$SOURCE/tests/cli" ] && ! grep -q 'cli\.' <(ctest --test-dir "$directory" -N 2>/dev/null); then
        local why="the ungz tool was not built"
        [ "$target" = win32 ] && why="ungz is a POSIX terminal tool and is not built for Windows"
        say "$target: NOT BUILT: the command-line suite (tests/cli): $why"
    fi
    say "$target: $(ctest --test-dir "$directory" -N 2>/dev/null | grep -E '^Total Tests' || echo 'no tests listed')" \
        "(GoogleTest suites are listed when they run)"
}

buildAndTest() { # PRESET
    local target=$1
    local directory=$BUILD_ROOT/$target
    say "$target: configuring and building $directory"
    configureAndBuild "$target" "$directory" || {
        say "$target: configuration or build failed"
        return 1
    }
    local parallel=${CTEST_PARALLEL_LEVEL:-$QX_JOBS}
    if [ "$target" = win32 ]; then
        # A server kept up for the whole run, so that every test does not start one of its own.
        wineEnvironment "$directory/wineprefix"
        wineStart || return 1
        parallel=${QXUNGZ_WINE_TEST_JOBS:-$parallel}
    fi
    reportSuites "$target" "$directory.configure.log" "$directory"
    say "$target: testing"
    local status=0
    CTEST_PARALLEL_LEVEL=$parallel testPreset "$target" "$directory" || status=1
    [ "$target" = win32 ] && wineStop
    return $status
}

if needTools windows i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine wineboot \
    wineserver; then
    buildAndTest win32 || FAILED+=("windows (win32)")
else
    say "windows: install g++-mingw-w64-i686 gcc-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386"
    FAILED+=("windows (tools missing)")
fi

if needTools linux-i686 gcc g++ readelf nm && echo 'int main(void){return 0;}' |
    gcc -m32 -x c - -o /dev/null 2>/dev/null; then
    buildAndTest i686 || FAILED+=("linux-i686 (i686)")
else
    say "linux-i686: gcc -m32 cannot link; install g++-multilib zlib1g-dev:i386"
    FAILED+=("linux-i686 (tools missing)")
fi

if [ ${#FAILED[@]} -ne 0 ]; then
    say "FAILED: ${FAILED[*]}"
    exit 1
fi
say "both 32-bit targets passed"
