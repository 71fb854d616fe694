#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows test program under wine in a quiet prefix of its own.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created on first use; concurrent first uses wait for one another.
set -eu
if [ "$#" -lt 2 ]; then
    echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
    exit 2
fi
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko download prompts, no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot -i >/dev/null 2>&1
            wineserver -w
        fi
    ) 9>"$WINEPREFIX.lock"
fi

# A server that outlives one test program, with wine's services started apart from the test:
# services that a test program starts keep its output open, and a test runner waits on that.
if wineserver -p30 </dev/null >/dev/null 2>&1; then
    wineboot </dev/null >/dev/null 2>&1 || true
fi

exec wine "$@"
