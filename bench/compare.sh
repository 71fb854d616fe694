#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times two revisions of the library against each other on each build (bench/abTimer.c): both
# in one process, called alternately on the corpus files. For a change of a few percent, which
# two runs of bench/run-all.sh cannot tell apart on a shared machine.
# Usage: bench/compare.sh [--rounds N] [--builds x86-64,i686,win32] [--corpus DIR] REV_A [REV_B]
#   REV_B defaults to this tree as it is, uncommitted changes included. The corpus is made by
#   bench/make-corpus.sh (default /dev/shm/bench-corpus); its files of 4-32 MiB are used.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=9
builds=x86-64,i686,win32
corpus=/dev/shm/bench-corpus
revs=()
while [[ $# -gt 0 ]]; do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --*) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    *) revs+=("$1"); shift ;;
    esac
done
[[ ${#revs[@]} -ge 1 && ${#revs[@]} -le 2 ]] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }
has() { [[ ,$builds, == *,$1,* ]]; }
work=$root/build-bench/compare
mkdir -p "$work"
[[ -d $corpus/sized ]] || "$root/bench/make-corpus.sh" "$corpus" >"$work/corpus.log" 2>&1

# The source of a revision, or of this tree for "tree"; prints its directory.
sourceOf() {
    if [[ $1 == tree ]]; then
        echo "$root"
        return
    fi
    local commit dir
    commit=$(git -C "$root" rev-parse --short "$1^{commit}")
    dir=$work/src-$commit
    if [[ ! -d $dir ]]; then
        mkdir -p "$dir.part"
        git -C "$root" archive "$commit" | tar -x -C "$dir.part"
        mv "$dir.part" "$dir"
    fi
    echo "$dir"
}

# Builds the shared library of SOURCE for BUILD in DIR; prints the library's path.
buildLibrary() { # SOURCE BUILD DIR
    local source=$1 build=$2 dir=$3 args=()
    case $build in
    i686) args=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/linux-i686.cmake") ;;
    win32) args=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-i686.cmake") ;;
    esac
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQXUNGZ_BUILD_TESTS=OFF -DQXUNGZ_BUILD_TOOLS=OFF \
        "${args[@]}" >"$dir.log" 2>&1 && cmake --build "$dir" --target qxungz -j"$(nproc)" >>"$dir.log" 2>&1 ||
        { tail -30 "$dir.log" >&2; return 1; }
    if [[ $build == win32 ]]; then
        echo "$dir/qxungz.dll"
    else
        readlink -f "$dir/libqxungz.so"
    fi
}

labels=("${revs[0]}" "${revs[1]:-tree}")
sources=("$(sourceOf "${labels[0]}")" "$(sourceOf "${labels[1]}")")
files=("$corpus"/sized/*.gz)
mkdir -p /dev/shm/qxungz-compare
for build in x86-64 i686 win32; do
    has $build || continue
    libraries=()
    for k in 0 1; do
        dir=$work/$(echo "${labels[$k]}" | tr -c 'A-Za-z0-9._\n-' _)-$k/$build
        mkdir -p "$(dirname "$dir")"
        library=$(buildLibrary "${sources[$k]}" $build "$dir")
        # Two DLLs of one name would be taken for one module.
        copy=$work/library-$k-$build.${library##*.}
        cp "$library" "$copy"
        libraries+=("$copy")
    done
    echo "== $build: A = ${labels[0]}, B = ${labels[1]}, $rounds rounds"
    case $build in
    x86-64)
        cc -O2 -I"$root/include" "$root/bench/abTimer.c" -o "$work/abTimer" -ldl -lm
        "$work/abTimer" "${libraries[@]}" "$rounds" /dev/shm/qxungz-compare "${files[@]}" ;;
    i686)
        cc -m32 -O2 -I"$root/include" "$root/bench/abTimer.c" -o "$work/abTimer32" -ldl -lm
        "$work/abTimer32" "${libraries[@]}" "$rounds" /dev/shm/qxungz-compare "${files[@]}" ;;
    win32)
        i686-w64-mingw32-gcc-win32 -O2 -I"$root/include" "$root/bench/abTimer.c" -o "$work/abTimer.exe" -static
        export WINEPREFIX=$root/build-bench/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        unset DISPLAY WAYLAND_DISPLAY
        windowsFiles=()
        for file in "${files[@]}"; do windowsFiles+=("Z:$file"); done
        "$root/scripts/wine-run.sh" "$WINEPREFIX" "$work/abTimer.exe" "Z:${libraries[0]}" "Z:${libraries[1]}" "$rounds" \
            Z:/dev/shm/qxungz-compare "${windowsFiles[@]}"
        wineserver -k 2>/dev/null || true ;;
    esac
done
rm -rf /dev/shm/qxungz-compare
