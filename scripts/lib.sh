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

# PREFIX: the environment of every wine run: a 32-bit prefix of its own, quiet, with no Mono or
# Gecko download prompts and no display.
wineEnvironment() {
  export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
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
        wineboot -i </dev/null >/dev/null 2>&1
        wineserver -w
      fi
    ) 9>"$WINEPREFIX.lock"
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine: could not create the prefix $WINEPREFIX" >&2; return 1; }
  fi
  # Fails when a server already runs for this prefix, which then has its services.
  if wineserver -p"$linger" </dev/null >/dev/null 2>&1; then
    wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

# Stops the server of $WINEPREFIX and every program still running in it.
wineStop() {
  # No server left to stop is not a failure (a second stop, or one after an early exit).
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
}
