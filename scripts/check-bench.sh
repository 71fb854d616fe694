#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Smoke run of the benchmark for ./check: builds it, decodes a small corpus once with every
# engine and requires that each engine's output verified. It asserts no speed.
# Needs: zlib1g-dev libdeflate-dev libisal-dev libdeflate-tools (and python3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# ./check passes its own build directory.
build=${1:-${QXBENCH_BUILD_DIR:-$root/build-bench}}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQXUNGZ_BUILD_BENCH=ON -DQXUNGZ_BUILD_TESTS=OFF \
    -DQXUNGZ_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target qxbench -j8 >/dev/null
bench=$(find "$build" -type f -name qxbench -perm -u+x | head -n 1)
[[ -n $bench ]] || { echo "check-bench: qxbench was not built" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qxbench-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
py=/usr/bin/python3
[[ -x $py ]] || py=python3

# About 1 MB of headers and 256 KiB of one binary: text and machine code, stored and coded blocks.
find /usr/include -maxdepth 1 -type f -name '*.h' | LC_ALL=C sort | head -n 200 | xargs cat >"$tmp/headers"
head -c 1048576 "$tmp/headers" >"$tmp/small.txt"
rm "$tmp/headers"
head -c 262144 "$(command -v bash)" >"$tmp/small.bin"
for src in small.txt small.bin; do
    "$py" -c 'import gzip, sys
open(sys.argv[2], "wb").write(gzip.compress(open(sys.argv[1], "rb").read(), compresslevel=6, mtime=0))' \
        "$tmp/$src" "$tmp/$src.z6.gz"
done
libdeflate-gzip -12 -c "$tmp/small.txt" >"$tmp/small.txt.ld12.gz"

"$bench" --runs 1 --warmups 0 --tmp "$tmp" --csv "$tmp/result.csv" "$tmp" >"$tmp/out.txt" || {
    cat "$tmp/out.txt"
    echo "check-bench: the benchmark failed" >&2
    exit 1
}

# Every file must have a verified row from every engine.
"$py" - "$tmp/result.csv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
engines = {"qxungz", "zlib", "libdeflate", "isal"}
files = {r["file"] for r in rows}
problems = []
if len(files) != 3:
    problems.append(f"expected 3 files, got {sorted(files)}")
for f in sorted(files):
    seen = {r["engine"] for r in rows if r["file"] == f and r["verified"] == "1" and r["runs"] == "1"}
    if seen != engines:
        problems.append(f"{f}: verified engines {sorted(seen)}")
if problems:
    print("check-bench: " + "; ".join(problems), file=sys.stderr)
    sys.exit(1)
print(f"check-bench: {len(files)} files x {len(engines)} engines verified")
PY
