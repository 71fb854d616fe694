#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times two revisions of the library against each other on each build: bench/run-all.sh --compare.
# Usage: bench/compare.sh [--rounds N] [--builds x86-64,i686,win32] [--corpus DIR] [--out DIR] REV_A [REV_B]
#   REV_B defaults to this tree as it is, uncommitted changes included; --rounds is run-all's --runs.
set -euo pipefail
args=()
while [[ $# -gt 0 ]]; do
    case $1 in
    --rounds) args+=(--runs "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
exec "$(dirname "$0")/run-all.sh" --compare "${args[@]}"
