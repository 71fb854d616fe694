#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times two revisions of the library against each other on each build: bench/run-all.sh --compare.
# Usage: bench/compare.sh [--runs N] [--builds x86-64,i686,win32] [--corpus DIR] [--out DIR] REV_A [REV_B]
#   REV_B defaults to this tree as it is, uncommitted changes included.
set -euo pipefail
exec "$(dirname "$0")/run-all.sh" --compare "$@"
