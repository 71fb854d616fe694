# SPDX-License-Identifier: MIT
# Sourced by ./check and the scripts: where builds go, configuring from CMakePresets.json, building
# and testing with the noise kept in logs, and the wine environment of the Windows programs.
#   . "$(dirname "$0")/lib.sh"
# Environment: QXUNGZ_JOBS, parallel build and test jobs (default: the processor count);
# QXUNGZ_CHECK_BUILD, the build root when a script is given none.
# Preset NAME builds in BUILD_ROOT/NAME; the presets' own root is build-check/, so that
# `cmake --build --preset NAME` and `ctest --preset NAME` reach what ./check built there.

QX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QX_JOBS=${QXUNGZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Prints the absolute build root, created: the argument, else QXUNGZ_CHECK_BUILD, else build-check.
buildRootOf() {
  local root=${1:-${QXUNGZ_CHECK_BUILD:-$QX_ROOT/build-check}}
  mkdir -p "$root" && (cd "$root" && pwd)
}

# LOG COMMAND...: runs the command with its output in LOG. On failure it shows the end of the log
# without build progress lines, where the first error usually is, and fails with its status.
runLogged() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  grep -Ev '^\[[ 0-9/%]*\]' "$log" | tail -80
  echo "failed ($status): $* (whole output in $log)" >&2
  return "$status"
}

# PRESET DIR [CMAKE ARGS...]: configures the source tree with a configure preset in DIR (log in
# DIR.configure.log); arguments after DIR override the preset's cache variables.
configurePreset() {
  local preset=$1 dir=$2
  shift 2
  mkdir -p "$(dirname "$dir")"
  runLogged "$dir.configure.log" cmake -S "$QX_ROOT" --preset "$preset" -B "$dir" "$@"
}

# DIR [CMAKE --build ARGS...]: builds DIR (log in DIR.build.log), every target unless --target says.
buildTree() {
  local dir=$1
  shift
  runLogged "$dir.build.log" cmake --build "$dir" -j"$QX_JOBS" "$@"
}

# PRESET DIR [CTEST ARGS...]: runs a test preset on the tests built in DIR, with its output shown;
# CTEST_PARALLEL_LEVEL, when set, says how many run at once.
testPreset() {
  local preset=$1 dir=$2
  shift 2
  (cd "$QX_ROOT" && ctest --preset "$preset" --test-dir "$dir" -j"${CTEST_PARALLEL_LEVEL:-$QX_JOBS}" "$@")
}

# PRESET DIR [CMAKE ARGS...]: configures and builds every target.
configureAndBuild() {
  configurePreset "$@" && buildTree "$2"
}

# PREFIX [ARCH]: the environment of every wine run: a prefix of its own, quiet, with no Mono or
# Gecko download prompts and no display. ARCH is win32 (the default) or win64; a win64 prefix is
# run by the 64-bit loader itself, which needs no 32-bit program, and QX_WINE names the loader.
wineEnvironment() {
  local arch=${2:-win32}
  export WINEPREFIX=$1 WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  QX_WINE=wine
  if [ "$arch" = win64 ]; then
    QX_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
    export WINELOADER=$QX_WINE
  fi
}

# PROGRAM: prints win64 for an x86-64 PE program, win32 for any other (the i386 ones).
wineArchOf() {
  local at machine
  at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$([ -n "$at" ] && od -An -tx2 -j$((at + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  if [ "$machine" = 8664 ]; then echo win64; else echo win32; fi
}

# [LINGER]: creates $WINEPREFIX on first use (concurrent first uses wait for one another) and starts
# a server that outlives one program, LINGER seconds after its last client or until wineStop. Wine's
# services are started here, apart from the program: services that a program starts keep its output
# open, and a test runner waits on that.
wineStart() {
  local linger=${1:-}
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
      flock 9
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$QX_WINE" wineboot -i </dev/null >/dev/null 2>&1
        wineserver -w
      fi
    ) 9>"$WINEPREFIX.lock"
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine: could not create the prefix $WINEPREFIX" >&2; return 1; }
  fi
  # Fails when a server already runs for this prefix, which then has its services.
  if wineserver -p"$linger" </dev/null >/dev/null 2>&1; then
    "$QX_WINE" wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

# Stops the server of $WINEPREFIX and every program still running in it.
wineStop() {
  # No server left to stop is not a failure (a second stop, or one after an early exit).
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
}

# Whether this kernel runs 32-bit x86 programs itself: 0 when it does. QXUNGZ_NO_NATIVE_32BIT=1
# forces the answer no, so that the emulated paths can be tried on a machine that has both. The
# probe is a tiny i386 ELF program (exit(42) through int 0x80), so that it needs no compiler; where binfmt_misc hands i386 programs to qemu, they run, but not natively.
QX_NATIVE_32BIT_WHY=
nativeThirtyTwoBit() {
  if [ "${QXUNGZ_NO_NATIVE_32BIT:-0}" = 1 ]; then
    QX_NATIVE_32BIT_WHY="forced by QXUNGZ_NO_NATIVE_32BIT=1"
    return 1
  fi
  local binfmt
  for binfmt in /proc/sys/fs/binfmt_misc/qemu-i386 /proc/sys/fs/binfmt_misc/qemu-i486; do
    if [ -f "$binfmt" ] && head -1 "$binfmt" | grep -q enabled; then
      QX_NATIVE_32BIT_WHY="i386 programs are handed to qemu by binfmt_misc ($binfmt)"
      return 1
    fi
  done
  local dir status=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/qxungz-probe.XXXXXX") || { QX_NATIVE_32BIT_WHY="mktemp failed"; return 1; }
  # ELF header, one PT_LOAD header mapping the file at 0x08048000, then the code at 0x54:
  # mov eax, 1; mov ebx, 42; int 0x80.
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$dir/probe"
  chmod +x "$dir/probe"
  local output
  output=$("$dir/probe" 2>&1) || status=$?
  rm -rf "$dir"
  if [ "$status" -ne 42 ]; then
    output=$(echo "$output" | tail -1 | sed 's/^.*probe: //')
    QX_NATIVE_32BIT_WHY="the kernel refused an i386 program: ${output:-status $status}"
    return 1
  fi
  QX_NATIVE_32BIT_WHY="the kernel runs them"
  return 0
}

# Prints the probe's answer, for the first line of a stage that runs 32-bit code; same status.
sayThirtyTwoBit() {
  if nativeThirtyTwoBit; then
    echo "32-bit x86 programs: native ($QX_NATIVE_32BIT_WHY)"
  else
    echo "32-bit x86 programs: not native ($QX_NATIVE_32BIT_WHY)"
    return 1
  fi
}

# NAME HOW [WHY]: records how a suite ran for the table at the end of ./check. HOW is one of
# native, emulated (WHY names the emulator), "not here" (WHY says why), or failed (it could run and
# did not pass). Lines go to QXUNGZ_SUITE_REPORT, which ./check sets; without it they are only shown.
reportSuite() {
  local name=$1 how=$2 why=${3:-}
  case $how in
  native | emulated | "not here" | failed) ;;
  *) echo "reportSuite: unknown way '$how' for $name" >&2; return 1 ;;
  esac
  echo "suite: $name: $how${why:+ ($why)}"
  if [ -n "${QXUNGZ_SUITE_REPORT:-}" ]; then
    printf '%s\t%s\t%s\n' "$name" "$how" "$why" >>"$QXUNGZ_SUITE_REPORT"
  fi
}

# FILE: prints the suites reported into FILE as one table.
printSuiteTable() {
  local file=$1
  [ -s "$file" ] || { echo "(no suite reported)"; return 0; }
  awk -F'\t' '{ name[NR] = $1; how[NR] = $2; why[NR] = $3; if (length($1) > w) w = length($1) }
    END { format = "%-" w "s  %-9s  %s\n"; printf format, "suite", "ran", "why"
          for (i = 1; i <= NR; i++) printf format, name[i], how[i], why[i] }' "$file"
}
