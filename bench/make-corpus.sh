#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark corpus from files already on this machine (nothing is downloaded), in
# DIR/sized (the files the targets are stated on, 4-32 MiB) and DIR/large (the whole tars):
#   sized/headers.tar   the first 32 MiB of a tar of /usr/include
#   sized/binaries.tar  the first 32 MiB of a tar of a fixed list of executables
#   sized/text.txt      about 22 MB of plain text: licences, Perl modules and pods, Python sources
#   sized/medium.txt    the first 4 MiB of text.txt, also as medium.txt.zopfli.gz
#   large/include.tar, large/binaries.tar   the whole tars (268 and 89 MB here)
# and each of them as NAME.zN.gz (zlib levels 1, 6, 9 through Python's gzip.compress) and
# NAME.ld12.gz (libdeflate-gzip -12); medium.txt only at level 6 and through zopfli. The large
# tars are compressed only with --large (a few minutes more).
# The benchmark maps NAME.TAG.gz back to NAME. The same machine gives the same bytes.
# Usage: bench/make-corpus.sh DIR [--large]
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ( $# -eq 2 && $2 != --large ) ]]; then
    echo "usage: $0 DIR [--large]" >&2
    exit 2
fi
mkdir -p "$1/sized" "$1/large"
out=$(cd "$1" && pwd)
large=0
[[ ${2:-} == --large ]] && large=1
cd "$out/large"

# The interpreter that has the distribution's zlib bindings; a pyenv shim may shadow it.
py=/usr/bin/python3
[[ -x $py ]] || py=python3
command -v libdeflate-gzip >/dev/null || { echo "libdeflate-gzip is missing (apt-get install libdeflate-tools)" >&2; exit 1; }

tarFlags=(--sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu)

if [[ ! -s include.tar ]]; then
    tar "${tarFlags[@]}" -cf include.tar -C / usr/include 2>/dev/null || [[ -s include.tar ]]
fi

if [[ ! -s binaries.tar ]]; then
    binaries=(/usr/bin/bash /usr/bin/cmake /usr/bin/ctest /usr/bin/gdb /usr/bin/python3.11 /usr/bin/perl
              /usr/bin/git /usr/bin/ld.bfd /usr/bin/vim.basic /usr/bin/ssh /usr/bin/openssl /usr/bin/sqlite3
              /usr/bin/curl /usr/lib/gcc/x86_64-linux-gnu/12/cc1plus)
    present=()
    for b in "${binaries[@]}"; do
        [[ -f $b ]] && present+=("${b#/}")
    done
    [[ ${#present[@]} -gt 0 ]] || { echo "none of the listed binaries exists" >&2; exit 1; }
    tar "${tarFlags[@]}" --dereference -cf binaries.tar -C / "${present[@]}"
fi

cd ../sized
sizedCut=33554432
[[ -s headers.tar ]] || head -c $sizedCut ../large/include.tar >headers.tar
[[ -s binaries.tar ]] || head -c $sizedCut ../large/binaries.tar >binaries.tar

if [[ ! -s text.txt ]]; then
    {
        find /usr/share/common-licenses -type f | LC_ALL=C sort
        find /usr/share/perl -type f \( -name '*.pm' -o -name '*.pod' \) | LC_ALL=C sort
        find /usr/lib/python3* -maxdepth 3 -type f -name '*.py' -not -path '*/site-packages/*' \
            -not -path '*/dist-packages/*' | LC_ALL=C sort
    } | while IFS= read -r f; do cat -- "$f"; done >text.txt
fi

if [[ ! -s medium.txt ]]; then
    head -c 4194304 text.txt >medium.txt
fi

compressZlib() { # SOURCE LEVEL
    "$py" -c 'import gzip, sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[3], "wb").write(gzip.compress(data, compresslevel=int(sys.argv[2]), mtime=0))' \
        "$1" "$2" "$1.z$2.gz.part"
    mv "$1.z$2.gz.part" "$1.z$2.gz"
}
compressLibdeflate() { # SOURCE
    libdeflate-gzip -12 -c "$1" >"$1.ld12.gz.part"
    mv "$1.ld12.gz.part" "$1.ld12.gz"
}

compressZopfli() { # SOURCE
    zopfli -c "$1" >"$1.zopfli.gz.part"
    mv "$1.zopfli.gz.part" "$1.zopfli.gz"
}
command -v zopfli >/dev/null || { echo "zopfli is missing (apt-get install zopfli)" >&2; exit 1; }

cd "$out"
sources=(sized/headers.tar sized/binaries.tar sized/text.txt)
[[ $large == 1 ]] && sources+=(large/include.tar large/binaries.tar)
pids=()
# zopfli first: it is the slowest by far (about a minute for 4 MiB).
[[ -s sized/medium.txt.zopfli.gz ]] || { compressZopfli sized/medium.txt & pids+=($!); }
for src in "${sources[@]}"; do
    for level in 1 6 9; do
        [[ -s $src.z$level.gz ]] || { compressZlib "$src" "$level" & pids+=($!); }
    done
    [[ -s $src.ld12.gz ]] || { compressLibdeflate "$src" & pids+=($!); }
done
[[ -s sized/medium.txt.z6.gz ]] || { compressZlib sized/medium.txt 6 & pids+=($!); }
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
[[ $status -eq 0 ]] || { echo "a compression failed" >&2; exit 1; }

ls -l -- sized large
