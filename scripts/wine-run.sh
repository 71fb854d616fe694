#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows test program under wine in a quiet prefix of its own: an x86-64 program in a
# 64-bit prefix under wine64, an i386 one in a 32-bit prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created on first use; concurrent first uses wait for one another. The server
# stays up 30 s after the last program, so that a run of many tests starts one.
set -eu
if [ "$#" -lt 2 ]; then
    echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
    exit 2
fi
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
wineEnvironment "$1" "$(wineArchOf "$2")"
shift
wineStart 30
exec "$QX_WINE" "$@"
