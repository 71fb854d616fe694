#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows DLLs and the i386 Linux library and runs their suites as far as this machine
# allows, reporting each suite for ./check's table (reportSuite in lib.sh):
#   win32  the 32-bit DLL: built and PE-checked everywhere; its whole suite under wine where the
#          kernel runs 32-bit programs, else not (wine's 32-bit loader is itself an i386 program)
#   win64  the 64-bit DLL: its whole suite under wine64, which needs no 32-bit program
#   i686   the i386 Linux library: every suite natively, or through qemu-i386 as the tests' emulator
# Usage: scripts/check-cross.sh [BUILD_ROOT]
#   Builds the presets in BUILD_ROOT/{win32,win64,i686} (default root: build-check).
#   CTEST_PARALLEL_LEVEL sets how many tests run at once (default: the processor count),
#   QXUNGZ_WINE_TEST_JOBS how many of the Windows ones; QXUNGZ_NO_NATIVE_32BIT=1 takes the paths of a
#   machine that runs no 32-bit program.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
SOURCE=$QX_ROOT
BUILD_ROOT=$(buildRootOf "${1:-}") || exit 1

FAILED=()

say() { echo "check-cross: $*"; }

say "$(sayThirtyTwoBit)"
NATIVE_32BIT=0
nativeThirtyTwoBit && NATIVE_32BIT=1

# Measured on a 15-core machine whose kernel runs no 32-bit program: wine's 32-bit loader under
# qemu-i386 needs qemu registered with binfmt_misc (wine starts further 32-bit programs) and
# QEMU_RESERVED_VA=0xffff0000; booting the prefix took about 9 minutes, the first program after each
# server start waited minutes for wine's services, and programs with several threads hung.
WIN32_NOT_HERE="no native 32-bit programs ($QX_NATIVE_32BIT_WHY) and wine's 32-bit loader is one; under qemu-i386 it needs binfmt_misc, booted in ~9 min and hung threaded programs"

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
    if [ -d "$SOURCE/tests/cli" ] && ! grep -q 'cli\.' "$directory/tests/cli/CTestTestfile.cmake" 2>/dev/null; then
        local why="the ungz tool was not built"
        case $target in win*) why="ungz is a POSIX terminal tool and is not built for Windows" ;; esac
        say "$target: NOT BUILT: the command-line suite (tests/cli): $why"
    fi
}

# PRESET [CMAKE ARGS...]: configures and builds the preset in its directory.
build() {
    local target=$1
    shift
    say "$target: configuring and building $BUILD_ROOT/$target"
    configureAndBuild "$target" "$BUILD_ROOT/$target" "$@" || {
        say "$target: configuration or build failed"
        return 1
    }
    reportSuites "$target" "$BUILD_ROOT/$target.configure.log" "$BUILD_ROOT/$target"
}

# PRESET ARCH: runs the preset's whole suite under wine, with one server kept up for the whole run
# so that every test does not start one of its own.
testUnderWine() {
    local target=$1 arch=$2 directory=$BUILD_ROOT/$1
    wineEnvironment "$directory/wineprefix" "$arch"
    wineStart || return 1
    say "$target: testing"
    local status=0
    CTEST_PARALLEL_LEVEL=${QXUNGZ_WINE_TEST_JOBS:-${CTEST_PARALLEL_LEVEL:-$QX_JOBS}} testPreset "$target" "$directory" ||
        status=1
    wineStop
    return $status
}

# DIRECTORY: the checks of the DLL that run no Windows program: exports by name and ordinal 10,
# imports, no C++ run time, size, stripping, the version resource, the zip and its contents. They
# are the tests of tests/abi and tests/windows that a loader does not run; ctest in those
# directories alone does not list the GoogleTest suites, which would run the programs.
peChecks() {
    local directory=$1 status=0
    ctest --test-dir "$directory/tests/abi" -R '^abi\.exports$' --no-tests=error --output-on-failure || status=1
    ctest --test-dir "$directory/tests/windows" -R '^windows\.zip$' --no-tests=error --output-on-failure || status=1
    return $status
}

# NAME STATUS HOW [WHY]: reports a suite as HOW when STATUS is 0, else as failed.
reportOutcome() {
    local name=$1 status=$2 how=$3 why=${4:-}
    if [ "$status" -eq 0 ]; then
        reportSuite "$name" "$how" "$why"
    else
        reportSuite "$name" failed "$why"
        FAILED+=("$name")
    fi
}

# The 32-bit DLL, the real target.
if needTools win32 i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump; then
    if build win32; then
        status=0
        peChecks "$BUILD_ROOT/win32" || status=1
        reportOutcome "Win32 DLL: build and PE checks" $status native "exports, ordinal 10, imports, size, version resource, zip"
        if [ $NATIVE_32BIT = 0 ]; then
            reportSuite "Win32 DLL: suite under wine" "not here" "$WIN32_NOT_HERE"
        elif needTools win32 wine wineboot wineserver; then
            status=0
            testUnderWine win32 win32 || status=1
            reportOutcome "Win32 DLL: suite under wine" $status native "wine, 32-bit prefix"
        else
            reportOutcome "Win32 DLL: suite under wine" 1 native "wine is not installed (apt-get install wine wine32:i386)"
        fi
    else
        reportOutcome "Win32 DLL: build and PE checks" 1 native "the build failed"
    fi
else
    reportOutcome "Win32 DLL: build and PE checks" 1 native "install g++-mingw-w64-i686 gcc-mingw-w64-i686 libz-mingw-w64-dev"
fi

# The 64-bit DLL, whose suite needs no 32-bit program.
if needTools win64 x86_64-w64-mingw32-gcc-win32 x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-objdump wineserver &&
    { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
    status=0
    build win64 && testUnderWine win64 win64 || status=1
    reportOutcome "Win64 DLL: build, PE checks and suite under wine64" $status native "wine64, 64-bit prefix"
else
    reportOutcome "Win64 DLL: build, PE checks and suite under wine64" 1 native \
        "install g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 libz-mingw-w64-dev wine64"
fi

# The i386 Linux library: natively, or every suite through qemu-i386. A configuration made the
# other way before keeps no emulator in its cache.
if needTools linux-i686 gcc g++ readelf nm && echo 'int main(void){return 0;}' |
    gcc -m32 -x c - -o /dev/null 2>/dev/null; then
    if [ $NATIVE_32BIT = 1 ]; then
        status=0
        build i686 -UCMAKE_CROSSCOMPILING_EMULATOR && say "i686: testing" &&
            testPreset i686 "$BUILD_ROOT/i686" || status=1
        reportOutcome "i386 Linux: every suite" $status native
    elif QEMU=$(command -v qemu-i386); then
        status=0
        build i686 -DCMAKE_CROSSCOMPILING_EMULATOR="$QEMU" && say "i686: testing under $QEMU" &&
            testPreset i686 "$BUILD_ROOT/i686" || status=1
        reportOutcome "i386 Linux: every suite" $status emulated \
            "qemu-i386 as the tests' emulator; the CLI row that caps the address space skips, as the cap would bind qemu"
    else
        reportOutcome "i386 Linux: every suite" 1 emulated "qemu-i386 is missing (apt-get install qemu-user)"
    fi
else
    reportOutcome "i386 Linux: every suite" 1 native "gcc -m32 cannot link; install g++-multilib zlib1g-dev:i386"
fi

if [ ${#FAILED[@]} -ne 0 ]; then
    say "FAILED: ${FAILED[*]}"
    exit 1
fi
say "every suite that can run here passed"
