#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Smoke run of the benchmark for ./check: builds it for x86-64, i686 Linux and the Win32 DLL,
# decodes a small corpus once with every engine of each build and requires that each engine's
# output verified. It asserts no speed.
# Needs: zlib1g-dev libdeflate-dev libisal-dev libdeflate-tools python3; for the 32-bit builds
# g++-multilib zlib1g-dev:i386 libdeflate-dev:i386, g++-mingw-w64-i686 libz-mingw-w64-dev wine.
# Usage: scripts/check-bench.sh [BUILD_ROOT]   (builds the presets bench, bench-i686 and bench-win32
# in BUILD_ROOT/bench, BUILD_ROOT/bench-i686 and BUILD_ROOT/bench-win32)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root=$QX_ROOT
build=$(buildRootOf "${1:-}")

# The three builds at once, sharing the jobs.
QX_JOBS=$(((QX_JOBS + 2) / 3))
pids=()
for preset in bench bench-i686 bench-win32; do
    configureAndBuild $preset "$build/$preset" &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
[[ $status -eq 0 ]] || { echo "check-bench: a build failed" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qxbench-check.XXXXXX")
wineEnvironment "$build/bench-win32/wineprefix"
cleanUp() {
    wineStop
    rm -rf "$tmp"
}
trap cleanUp EXIT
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
files=("$tmp"/*.gz)

failed() { # LOG WHAT
    cat "$1"
    echo "check-bench: $2 failed" >&2
    exit 1
}
"$build/bench/bench/qxbench" --verify-only --tmp "$tmp" --csv "$tmp/x86-64.csv" "${files[@]}" >"$tmp/x86-64.txt" ||
    failed "$tmp/x86-64.txt" "the x86-64 benchmark"
"$build/bench-i686/bench/qxbench" --verify-only --tmp "$tmp" --csv "$tmp/i686.csv" "${files[@]}" >"$tmp/i686.txt" ||
    failed "$tmp/i686.txt" "the i686 benchmark"
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$build/bench-win32/qxbench_win.exe" --verify-only --tmp "$tmp" \
    --csv "$tmp/win32.csv" "$build/bench-win32/qxungz.dll" "${files[@]}" >"$tmp/win32.txt" 2>&1 ||
    failed "$tmp/win32.txt" "the Win32 benchmark under wine"

# The A/B timer of bench/compare.sh, once on each build with the library against itself: it
# loads both, decodes every file and checks each result; its ratios are not looked at.
abFlags=(-O2 -Wall -Wextra -Werror -I"$root/include")
cc "${abFlags[@]}" "$root/bench/abTimer.c" -o "$tmp/abTimer" -ldl -lm
cc -m32 "${abFlags[@]}" "$root/bench/abTimer.c" -o "$tmp/abTimer32" -ldl -lm
i686-w64-mingw32-gcc-win32 "${abFlags[@]}" "$root/bench/abTimer.c" -o "$tmp/abTimer.exe" -static
"$tmp/abTimer" "$build/bench/libqxungz.so" "$build/bench/libqxungz.so" 1 "$tmp" "${files[@]}" >"$tmp/ab.txt" 2>&1 ||
    failed "$tmp/ab.txt" "the x86-64 A/B timer"
"$tmp/abTimer32" "$build/bench-i686/libqxungz.so" "$build/bench-i686/libqxungz.so" 1 "$tmp" "${files[@]}" >"$tmp/ab.txt" 2>&1 ||
    failed "$tmp/ab.txt" "the i686 A/B timer"
windowsFiles=()
for file in "${files[@]}"; do windowsFiles+=("Z:$file"); done
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$tmp/abTimer.exe" "Z:$build/bench-win32/qxungz.dll" "Z:$build/bench-win32/qxungz.dll" 1 \
    "Z:$tmp" "${windowsFiles[@]}" >"$tmp/ab.txt" 2>&1 || failed "$tmp/ab.txt" "the Win32 A/B timer under wine"

# Every file must have a verified row from every engine of each build, and qxUnGz's peak heap
# must have been counted (the Windows host counts the DLL's heap through its imports).
"$py" - "$tmp" <<'PY'
import csv, os, sys
builds = {"x86-64": {"qxungz", "zlib", "libdeflate", "isal"}, "i686": {"qxungz", "zlib", "libdeflate"},
          "win32": {"qxungz", "zlib"}}
problems = []
for build, engines in builds.items():
    rows = list(csv.DictReader(open(os.path.join(sys.argv[1], build + ".csv"))))
    files = {r["file"] for r in rows}
    if len(files) != 3:
        problems.append(f"{build}: expected 3 files, got {sorted(files)}")
    for f in sorted(files):
        seen = {r["engine"] for r in rows if r["file"] == f and r["verified"] == "1"}
        if seen != engines:
            problems.append(f"{build} {f}: verified engines {sorted(seen)}")
        heap = [int(r["peak_heap_bytes"]) for r in rows if r["file"] == f and r["engine"] == "qxungz"]
        if not heap or not 32768 <= heap[0] <= 131072:
            problems.append(f"{build} {f}: qxungz peak heap {heap} outside 32..128 KiB")
if problems:
    print("check-bench: " + "; ".join(problems), file=sys.stderr)
    sys.exit(1)
print("check-bench: 3 files verified by every engine of x86-64 (4), i686 (3) and Win32 under wine (2)")
PY
