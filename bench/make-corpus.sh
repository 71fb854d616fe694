#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark corpus from files already on this machine (nothing is downloaded):
#   include.tar   a tar of /usr/include
#   binaries.tar  a tar of a fixed list of executables (missing ones are skipped)
#   text.txt      tens of MB of plain text: licences, Perl modules and pods, Python sources
#   medium.txt    the first 4 MiB of text.txt, for the instruction-count run
# and each of them as NAME.zN.gz (zlib levels 1, 6, 9 through Python's gzip.compress) and
# NAME.ld12.gz (libdeflate-gzip -12). The benchmark maps NAME.TAG.gz back to NAME.
# Usage: bench/make-corpus.sh DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
cd "$out"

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

pids=()
for src in include.tar binaries.tar text.txt; do
    for level in 1 6 9; do
        [[ -s $src.z$level.gz ]] || { compressZlib "$src" "$level" & pids+=($!); }
    done
    [[ -s $src.ld12.gz ]] || { compressLibdeflate "$src" & pids+=($!); }
done
[[ -s medium.txt.z6.gz ]] || { compressZlib medium.txt 6 & pids+=($!); }
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
[[ $status -eq 0 ]] || { echo "a compression failed" >&2; exit 1; }

ls -l -- *.tar *.txt *.gz
