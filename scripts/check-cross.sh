#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the two 32-bit targets and runs their whole test suites: the Windows DLL (tests under
# wine) and the i386 Linux library (tests run natively).
# Usage: scripts/check-cross.sh [BUILD_ROOT]
#   Builds in BUILD_ROOT/build-cross-win and BUILD_ROOT/build-cross-i686 (default: the source tree).
#   CTEST_PARALLEL_LEVEL sets how many tests run at once (default: the processor count).
set -uo pipefail
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD_ROOT=${1:-$SOURCE}
mkdir -p "$BUILD_ROOT"
BUILD_ROOT=$(cd "$BUILD_ROOT" && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$JOBS}

FAILED=()
WINE_SERVER_PREFIX=

say() { echo "check-cross: $*"; }

stopWineServer() {
    if [ -n "$WINE_SERVER_PREFIX" ]; then
        WINEPREFIX=$WINE_SERVER_PREFIX wineserver -k 2>/dev/null
        WINE_SERVER_PREFIX=
    fi
}
trap stopWineServer EXIT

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
        [ "$target" = win ] && why="ungz is a POSIX terminal tool and is not built for Windows"
        say "$target: NOT BUILT: the command-line suite (tests/cli): $why"
    fi
    say "$target: $(ctest --test-dir "$directory" -N 2>/dev/null | grep -E '^Total Tests' || echo 'no tests listed')" \
        "(GoogleTest suites are listed when they run)"
}

# A quiet prefix in the build tree, booted before any test, with a server kept up for the run so
# that every test does not start one of its own.
prepareWine() {
    local prefix=$1
    export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$prefix/system.reg" ]; then
        say "windows: creating the wine prefix $prefix"
        wineboot -i </dev/null >/dev/null 2>&1 || { say "windows: wineboot -i failed"; return 1; }
        wineserver -w
    fi
    wineserver -p </dev/null >/dev/null 2>&1 &
    WINE_SERVER_PREFIX=$prefix
    wineboot </dev/null >/dev/null 2>&1
}

buildAndTest() {
    local target=$1 toolchain=$2
    local directory=$BUILD_ROOT/build-cross-$target
    local configureLog=$directory.configure.log
    say "$target: configuring $directory"
    cmake -S "$SOURCE" -B "$directory" -DCMAKE_TOOLCHAIN_FILE="$SOURCE/cmake/toolchains/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQXUNGZ_BUILD_TESTS=ON -DQXUNGZ_BUILD_TOOLS=ON >"$configureLog" 2>&1 || {
        cat "$configureLog"
        say "$target: configuration failed"
        return 1
    }
    say "$target: building"
    cmake --build "$directory" -j "$JOBS" || {
        say "$target: build failed"
        return 1
    }
    if [ "$target" = win ]; then
        prepareWine "$directory/wineprefix" || return 1
    fi
    reportSuites "$target" "$configureLog" "$directory"
    say "$target: testing"
    local status=0 parallel=${CTEST_PARALLEL_LEVEL:-$(nproc)}
    [ "$target" = win ] && parallel=${QXUNGZ_WINE_TEST_JOBS:-$parallel}
    CTEST_PARALLEL_LEVEL=$parallel ctest --test-dir "$directory" --output-on-failure || status=1
    [ "$target" = win ] && stopWineServer
    return $status
}

if needTools windows i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine wineboot \
    wineserver; then
    buildAndTest win mingw-i686.cmake || FAILED+=("windows (build-cross-win)")
else
    say "windows: install g++-mingw-w64-i686 gcc-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386"
    FAILED+=("windows (tools missing)")
fi

if needTools linux-i686 gcc g++ readelf nm && echo 'int main(void){return 0;}' |
    gcc -m32 -x c - -o /dev/null 2>/dev/null; then
    buildAndTest i686 linux-i686.cmake || FAILED+=("linux-i686 (build-cross-i686)")
else
    say "linux-i686: gcc -m32 cannot link; install g++-multilib zlib1g-dev:i386"
    FAILED+=("linux-i686 (tools missing)")
fi

if [ ${#FAILED[@]} -ne 0 ]; then
    say "FAILED: ${FAILED[*]}"
    exit 1
fi
say "both 32-bit targets passed"
