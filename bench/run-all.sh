#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole benchmark in one run: builds qxbench for x86-64 and i686 Linux and the Windows host
# with the DLL, makes the corpus, times every build on it (interleaved rounds, median of the
# per-round ratios), counts instructions per byte under callgrind, and prints the tables with
# the targets (bench/report.py). Results stay in OUT (CSV files, logs, report.md).
# Usage: bench/run-all.sh [--runs N] [--warmups N] [--rev REV] [--large] [--cpu N] [--corpus DIR] [--out DIR]
#                         [--builds x86-64,i686,win32] [--no-callgrind]
#   --rev REV   the library as committed at REV (with this tree's bench/), instead of this tree
#   --large     also the whole tars (268 and 89 MB), reported apart from the targets
#   --cpu N     pin the timed runs to one processor (taskset)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=7
warmups=1
rev=
large=0
cpu=
corpus=/dev/shm/bench-corpus
out=
builds=x86-64,i686,win32
callgrind=1
while [[ $# -gt 0 ]]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --warmups) warmups=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --large) large=1; shift ;;
    --cpu) cpu=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done
has() { [[ ,$builds, == *,$1,* ]]; }
say() { echo "run-all: $*"; }
started=$SECONDS

# The source tree to measure: this one, or REV exported beside it with this tree's bench/.
buildRoot=$root/build-bench
source=$root
# Named after the last commit that changed the library's code.
label=$(git -C "$root" log -1 --format=%h -- src include CMakeLists.txt)
if [[ -n $rev ]]; then
    commit=$(git -C "$root" rev-parse --short "$rev^{commit}")
    label=$(git -C "$root" log -1 --format=%h "$commit" -- src include CMakeLists.txt)
    source=$buildRoot/rev-$commit/src-tree
    rm -rf "$source"
    mkdir -p "$source"
    git -C "$root" archive "$commit" | tar -x -C "$source"
    rm -rf "$source/bench"
    cp -r "$root/bench" "$source/bench"
    # Older revisions may not include bench/ from the top level.
    if ! grep -Eq 'add_subdirectory\(\s*bench' "$source/CMakeLists.txt"; then
        printf '\nadd_subdirectory(bench)\n' >>"$source/CMakeLists.txt"
    fi
    buildRoot=$buildRoot/rev-$commit
elif [[ -n $(git -C "$root" status --porcelain -- src include CMakeLists.txt) ]]; then
    label="$label+changes"
fi
out=${out:-$buildRoot/results}
mkdir -p "$out"
out=$(cd "$out" && pwd)
say "library $label; results in $out"

configureAndBuild() { # NAME TARGET [CMAKE ARGS...]
    local name=$1 target=$2
    shift 2
    local dir=$buildRoot/$name
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQXUNGZ_BUILD_BENCH=ON -DQXUNGZ_BUILD_TESTS=OFF \
        -DQXUNGZ_BUILD_TOOLS=OFF "$@" >"$out/$name.configure.log" 2>&1 || { cat "$out/$name.configure.log"; return 1; }
    cmake --build "$dir" --target "$target" -j"$(nproc)" >"$out/$name.build.log" 2>&1 ||
        { tail -40 "$out/$name.build.log"; return 1; }
}

say "building"
pids=()
has x86-64 && { configureAndBuild x86-64 qxbench & pids+=($!); }
has i686 && { configureAndBuild i686 qxbench -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/linux-i686.cmake" & pids+=($!); }
has win32 && { configureAndBuild win32 qxbench_win -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-i686.cmake" & pids+=($!); }
say "making the corpus in $corpus"
if [[ $large == 1 ]]; then
    "$root/bench/make-corpus.sh" "$corpus" --large >"$out/corpus.log" 2>&1 || { cat "$out/corpus.log"; exit 1; }
else
    "$root/bench/make-corpus.sh" "$corpus" >"$out/corpus.log" 2>&1 || { cat "$out/corpus.log"; exit 1; }
fi
for pid in "${pids[@]}"; do
    wait "$pid" || { say "a build failed"; exit 1; }
done

sized=("$corpus"/sized/*.gz)
largeFiles=()
[[ $large == 1 ]] && largeFiles=("$corpus"/large/*.gz)
pin=()
[[ -n $cpu ]] && pin=(taskset -c "$cpu")
rm -f "$out"/*.csv

runLinux() { # NAME CSV FILES...
    local name=$1 csv=$2
    shift 2
    "${pin[@]}" "$buildRoot/$name/bench/qxbench" --runs "$runs" --warmups "$warmups" --csv "$out/$csv" "$@" \
        >>"$out/$name.log" 2>&1 || { tail -20 "$out/$name.log"; return 1; }
}

if has win32; then
    # A quiet prefix of its own, and a server kept up for the run.
    export WINEPREFIX=$buildRoot/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
fi
runWine() { # CSV FILES...
    local csv=$1
    shift
    "${pin[@]}" "$root/scripts/wine-run.sh" "$WINEPREFIX" "$buildRoot/win32/qxbench_win.exe" --runs "$runs" \
        --warmups "$warmups" --csv "$out/$csv" "$buildRoot/win32/qxungz.dll" "$@" >>"$out/win32.log" 2>&1 ||
        { tail -20 "$out/win32.log"; return 1; }
}

rm -f "$out"/{x86-64,i686,win32}.log
for name in x86-64 i686 win32; do
    has $name || continue
    say "timing $name ($((SECONDS - started)) s so far)"
    if [[ $name == win32 ]]; then
        runWine win32.csv "${sized[@]}"
        [[ $large == 1 ]] && runWine win32-large.csv "${largeFiles[@]}"
    else
        runLinux $name $name.csv "${sized[@]}"
        [[ $large == 1 ]] && runLinux $name $name-large.csv "${largeFiles[@]}"
    fi
done
[[ -n ${WINEPREFIX:-} ]] && { wineserver -k 2>/dev/null || true; }

if [[ $callgrind == 1 ]]; then
    say "counting instructions under callgrind ($((SECONDS - started)) s so far)"
    text=$corpus/sized/text.txt.z6.gz
    pids=()
    jobs=()
    has x86-64 && jobs+=("x86-64 qxungz" "x86-64 zlib" "x86-64 libdeflate" "x86-64 isal")
    has i686 && jobs+=("i686 qxungz" "i686 zlib" "i686 libdeflate")
    for job in "${jobs[@]}"; do
        read -r name engine <<<"$job"
        "$root/bench/callgrind.sh" --engine "$engine" --csv "$out/callgrind-$name-$engine.part" "$text" \
            "$buildRoot/$name/bench/qxbench" >"$out/callgrind-$name-$engine.log" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || { say "a callgrind run failed"; cat "$out"/callgrind-*.log; exit 1; }
    done
    cat "$out"/callgrind-*.part | awk 'NR == 1 || !/^file,/' >"$out/callgrind.csv"
    rm -f "$out"/callgrind-*.part
fi

py=/usr/bin/python3
[[ -x $py ]] || py=python3
"$py" "$root/bench/report.py" --label "$label" --runs "$runs" "$out" | tee "$out/report.md"
say "done in $((SECONDS - started)) s"
