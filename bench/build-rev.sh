#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds qxbench with the library as committed at REV (and this tree's bench/), so that an
# optimisation step can be measured against the code before it while others edit src/.
# Prints the path of the built qxbench. Usage: bench/build-rev.sh REV [BUILD_ROOT]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 REV [BUILD_ROOT]" >&2; exit 2; }
rev=$(git -C "$root" rev-parse --short "$1^{commit}")
dir=${2:-$root/build-bench}/rev-$rev

rm -rf "$dir/src-tree"
mkdir -p "$dir/src-tree"
git -C "$root" archive "$rev" | tar -x -C "$dir/src-tree"
rm -rf "$dir/src-tree/bench"
cp -r "$root/bench" "$dir/src-tree/bench"
# Older revisions may not include bench/ from the top level.
if ! grep -Eq 'add_subdirectory\(\s*bench' "$dir/src-tree/CMakeLists.txt"; then
    printf '\nadd_subdirectory(bench)\n' >>"$dir/src-tree/CMakeLists.txt"
fi
cmake -S "$dir/src-tree" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DQXUNGZ_BUILD_BENCH=ON \
    -DQXUNGZ_BUILD_TESTS=OFF -DQXUNGZ_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir/build" --target qxbench -j8 >/dev/null
echo "$dir/build/bench/qxbench"
