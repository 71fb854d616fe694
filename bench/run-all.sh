#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark kit in one script, on each build (x86-64 and i686 Linux, the Win32 DLL under wine):
#   bench/run-all.sh [OPTIONS]                   times qxUnGz against the peers on the corpus
#                                                (interleaved rounds, median of the per-round
#                                                ratios), counts instructions per byte under
#                                                callgrind, and prints the tables with the targets
#   bench/run-all.sh --compare REV_A [REV_B]     times two revisions of the library against each
#                                                other in one process (the A/B timer); REV_B
#                                                defaults to this tree, uncommitted changes included
#   bench/run-all.sh --smoke                     decodes a small corpus once with every engine and
#                                                the A/B timer, and requires that every output
#                                                verified and qxUnGz's heap was counted; times nothing
# Options: --runs N (7; 9 with --compare), --warmups N, --builds x86-64,i686,win32, --corpus DIR
#   (/dev/shm/bench-corpus), --out DIR (results: CSV files, logs, report.md), --rev REV (the library
#   as committed at REV instead of this tree's), --large (also the whole tars, reported apart),
#   --cpu N (pin the timed runs to one processor), --no-callgrind.
# The kit is always this tree's; only the library under test comes from a revision. Builds go to
# BUILD_ROOT/{bench,bench-i686,bench-win32} (presets of the same names), BUILD_ROOT being
# build-bench, or QXBENCH_BUILD_ROOT.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/machineLine.sh"
root=$QX_ROOT

usage() {
    sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
    exit 2
}
mode=run
runs=
warmups=1
rev=
large=0
cpu=
corpus=/dev/shm/bench-corpus
out=
builds=x86-64,i686,win32
callgrind=1
revs=()
while [[ $# -gt 0 ]]; do
    case $1 in
    --compare) mode=compare; shift ;;
    --smoke) mode=smoke; shift ;;
    --runs) runs=$2; shift 2 ;;
    --warmups) warmups=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --large) large=1; shift ;;
    --cpu) cpu=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    -*) usage ;;
    *) [[ $mode == compare ]] || usage; revs+=("$1"); shift ;;
    esac
done
[[ $mode != compare || (${#revs[@]} -ge 1 && ${#revs[@]} -le 2) ]] || usage
[[ $mode != compare || -z $rev ]] || usage
[[ -n $runs ]] || { [[ $mode == compare ]] && runs=9 || runs=7; }
has() { [[ ,$builds, == *,$1,* ]]; }
say() { echo "run-all: $*"; }
started=$SECONDS
buildRoot=$(mkdir -p "${QXBENCH_BUILD_ROOT:-$root/build-bench}" && cd "${QXBENCH_BUILD_ROOT:-$root/build-bench}" && pwd)
out=${out:-$buildRoot/results-$mode}
mkdir -p "$out"
out=$(cd "$out" && pwd)
py=/usr/bin/python3
[[ -x $py ]] || py=python3

presetOf() { # BUILD
    case $1 in x86-64) echo bench ;; i686) echo bench-i686 ;; win32) echo bench-win32 ;; esac
}
selected=()
for build in x86-64 i686 win32; do has $build && selected+=("$build"); done
[[ ${#selected[@]} -gt 0 ]] || usage

# The kit of this tree, every build at once sharing the jobs.
say "building the kit (${selected[*]}); results in $out"
QX_JOBS=$(((QX_JOBS + ${#selected[@]} - 1) / ${#selected[@]}))
pids=()
for build in "${selected[@]}"; do
    preset=$(presetOf "$build")
    { configurePreset "$preset" "$buildRoot/$preset" && buildTree "$buildRoot/$preset" --target qxbench abTimer; } &
    pids+=($!)
done

extensionOf() { # BUILD
    if [[ $1 == win32 ]]; then echo dll; else echo so; fi
}
# The library of a build in DIR: the shared object, or the DLL.
libraryIn() { # BUILD DIR
    if [[ $1 == win32 ]]; then echo "$2/qxungz.dll"; else readlink -f "$2/libqxungz.so"; fi
}

# The source of a revision, exported once; "tree" is this tree as it is.
sourceOf() { # REV
    if [[ $1 == tree ]]; then
        echo "$root"
        return
    fi
    local commit dir
    commit=$(git -C "$root" rev-parse --short "$1^{commit}")
    dir=$buildRoot/src-$commit
    if [[ ! -d $dir ]]; then
        rm -rf "$dir.part"
        mkdir -p "$dir.part"
        git -C "$root" archive "$commit" | tar -x -C "$dir.part"
        # A revision from before the presets builds with this tree's.
        [[ -f $dir.part/CMakePresets.json ]] || cp "$root/CMakePresets.json" "$dir.part/"
        mv "$dir.part" "$dir"
    fi
    echo "$dir"
}

# Builds the library of REV for BUILD (this tree's comes with the kit); prints its path.
libraryOf() { # REV BUILD
    local preset dir source
    preset=$(presetOf "$2")
    if [[ $1 == tree ]]; then
        libraryIn "$2" "$buildRoot/$preset"
        return
    fi
    source=$(sourceOf "$1")
    dir=$buildRoot/rev-$(basename "$source" | sed 's/^src-//')/$preset
    QX_ROOT=$source configurePreset "$preset" "$dir" -DQXUNGZ_BUILD_BENCH=OFF >&2 &&
        buildTree "$dir" --target qxungz >&2 && libraryIn "$2" "$dir"
}

# The smoke corpus: about 1 MB of headers and 256 KiB of one binary, text and machine code,
# stored and coded blocks; the full one by make-corpus.sh.
if [[ $mode == smoke ]]; then
    corpus=$out/corpus
    rm -rf "$corpus"
    mkdir -p "$corpus"
    find /usr/include -maxdepth 1 -type f -name '*.h' | LC_ALL=C sort | head -n 200 | xargs cat >"$corpus/headers"
    head -c 1048576 "$corpus/headers" >"$corpus/small.txt"
    rm "$corpus/headers"
    head -c 262144 "$(command -v bash)" >"$corpus/small.bin"
    for src in small.txt small.bin; do
        "$py" -c 'import gzip, sys
open(sys.argv[2], "wb").write(gzip.compress(open(sys.argv[1], "rb").read(), compresslevel=6, mtime=0))' \
            "$corpus/$src" "$corpus/$src.z6.gz"
    done
    libdeflate-gzip -12 -c "$corpus/small.txt" >"$corpus/small.txt.ld12.gz"
    files=("$corpus"/*.gz)
else
    say "making the corpus in $corpus"
    corpusArgs=("$corpus")
    [[ $large == 1 ]] && corpusArgs+=(--large)
    runLogged "$out/corpus.log" "$root/bench/make-corpus.sh" "${corpusArgs[@]}"
    files=("$corpus"/sized/*.gz)
fi
for pid in "${pids[@]}"; do
    wait "$pid" || { say "a build of the kit failed"; exit 1; }
done

# Labels: a library is named after the last commit that changed its code.
labelOf() { # REV
    if [[ $1 == tree ]]; then
        local label
        label=$(git -C "$root" log -1 --format=%h -- src include CMakeLists.txt)
        [[ -z $(git -C "$root" status --porcelain -- src include CMakeLists.txt) ]] || label="$label+changes"
        echo "$label"
    else
        git -C "$root" log -1 --format=%h "$1" -- src include CMakeLists.txt
    fi
}
under=${rev:-tree}
if [[ $mode == compare ]]; then
    revs+=(tree)
    revs=("${revs[0]}" "${revs[1]}")
    compared="A = ${revs[0]} ($(labelOf "${revs[0]}")), B = ${revs[1]} ($(labelOf "${revs[1]}"))"
    say "$compared"
fi

# Named before anything is built: the tree may change while the rounds run.
machine=$(machineLine)
label=$(labelOf "$under")
pin=()
[[ -n $cpu ]] && pin=(taskset -c "$cpu")
# The decoded files go to a directory of this run's own on the tmpfs: process ids under wine are
# small and repeat across prefixes, so two runs at once would otherwise share output names.
scratch=$(mktemp -d /dev/shm/qxbench.XXXXXX 2>/dev/null || mktemp -d "$out/scratch.XXXXXX")
cleanUp() {
    rm -rf "$scratch"
    if has win32; then wineStop; fi
}
trap cleanUp EXIT
has win32 && wineEnvironment "$buildRoot/bench-win32/wineprefix"
# PROGRAM ARGS... of a build, run as that build runs: natively, or under wine with the paths
# given through its Z: drive.
runOn() { # BUILD LOG PROGRAM ARGS...
    local build=$1 log=$2 program=$3
    shift 3
    if [[ $build == win32 ]]; then
        "${pin[@]}" "$root/scripts/wine-run.sh" "$WINEPREFIX" "$program.exe" "$@" >>"$log" 2>&1
    else
        "${pin[@]}" "$program" "$@" >>"$log" 2>&1
    fi || { tail -20 "$log"; return 1; }
}
programOf() { # BUILD NAME
    local dir
    dir=$buildRoot/$(presetOf "$1")
    if [[ $1 == win32 ]]; then echo "$dir/$2"; else echo "$dir/bench/$2"; fi
}
rm -f "$out"/*.csv "$out"/{x86-64,i686,win32}.log
timing=(--runs "$runs" --warmups "$warmups")
[[ $mode == smoke ]] && timing=(--verify-only)

for build in "${selected[@]}"; do
    log=$out/$build.log
    say "$mode: $build ($((SECONDS - started)) s so far)"
    if [[ $mode == compare ]]; then
        libraries=()
        for k in 0 1; do
            library=$(libraryOf "${revs[$k]}" "$build")
            # Two DLLs of one name would be taken for one module.
            copy=$out/library-$build-$k.$(extensionOf "$build")
            cp "$library" "$copy"
            libraries+=("$copy")
        done
        runOn "$build" "$log" "$(programOf "$build" abTimer)" "${timing[@]}" --tmp "$scratch" \
            --csv "$out/compare-$build.csv" "${libraries[@]}" "${files[@]}"
        continue
    fi
    library=$(libraryOf "$under" "$build")
    runOn "$build" "$log" "$(programOf "$build" qxbench)" "${timing[@]}" --tmp "$scratch" --csv "$out/$build.csv" --library "$library" "${files[@]}"
    [[ $mode == smoke || $large == 0 ]] ||
        runOn "$build" "$log" "$(programOf "$build" qxbench)" "${timing[@]}" --tmp "$scratch" --csv "$out/$build-large.csv" \
            --library "$library" "$corpus"/large/*.gz
    if [[ $mode == smoke ]]; then
        # The A/B timer with the library against itself: it loads both and checks every output.
        copy=$out/library-$build-copy.$(extensionOf "$build")
        cp "$library" "$copy"
        runOn "$build" "$log" "$(programOf "$build" abTimer)" --verify-only --tmp "$out" \
            --csv "$out/compare-$build.csv" "$library" "$copy" "${files[@]}"
    fi
done
wineStop

if [[ $mode == run && $callgrind == 1 ]]; then
    say "counting instructions under callgrind ($((SECONDS - started)) s so far)"
    text=$corpus/sized/text.txt.z6.gz
    pids=()
    jobs=()
    has x86-64 && jobs+=("x86-64 qxungz" "x86-64 zlib" "x86-64 libdeflate-reused" "x86-64 isal")
    has i686 && jobs+=("i686 qxungz" "i686 zlib" "i686 libdeflate-reused")
    for job in "${jobs[@]}"; do
        read -r build engine <<<"$job"
        "$root/bench/callgrind.sh" --engine "$engine" --library "$(libraryOf "$under" "$build")" \
            --csv "$out/callgrind-$build-$engine.part" "$text" "$(programOf "$build" qxbench)" \
            >"$out/callgrind-$build-$engine.log" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || { say "a callgrind run failed"; cat "$out"/callgrind-*.log; exit 1; }
    done
    cat "$out"/callgrind-*.part | awk 'NR == 1 || !/^file,/' >"$out/callgrind.csv"
    rm -f "$out"/callgrind-*.part
fi

case $mode in
run) "$py" "$root/bench/report.py" --machine "$machine" --label "$label" --runs "$runs" "$out" | tee "$out/report.md" ;;
compare)
    "$py" "$root/bench/report.py" --compare --machine "$machine" --label "$compared, $runs rounds" "$out" |
        tee "$out/report.md" ;;
smoke) "$py" "$root/bench/report.py" --check "$out" ;;
esac
say "done in $((SECONDS - started)) s"
