#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The parallel engine's table: ungz -p 1, 2, 4, 8 and 15 on members of about 1 GiB of output,
# to /dev/null and to a file on /dev/shm, with the peak resident memory of each run. Makes the
# members first if DIR lacks them (nothing is downloaded; about 3.5 GB on disk):
#   usr.pigz.gz usr.py.gz usr.ld.gz  the first GiB of a tar of /usr by pigz -6, Python's gzip -6,
#                                    libdeflate-gzip -6
#   text.py.gz                       1 GiB of text files from /usr, repeated, by Python's gzip -6
#   zeros.gz                         4 GiB of zeros by pigz -6 (about 1000:1)
#   random.gz                        1 GiB of random bytes by pigz -6 (stored blocks)
#   small.gz                         3 MiB of the text, Python's gzip -6 (too small for threads)
#   mid.gz                           12 MiB of the text, Python's gzip -6 (just large enough for them)
#   oneblock.gz                      32 MiB of the text in one final block of fixed codes
#                                    (bench/oneBlockMember.py): no block start for the finder
#   gz.gz                            the first 64 MiB of usr.py.gz by Python's gzip -6
# and the shapes where threads gain nothing, which must not lose to one thread (bench/slowMembers.py):
#   fakestarts.gz                    1 MiB of the text compressed, then 64 MiB stored, a block header
#                                    in the payload every 4 KiB
#   longblock.gz                     a short block, then 64 MiB of the text in one block of literals
#   members.gz                       200 members of 5 MiB of the text each
# Rounds are interleaved (every file and thread count once per round) and the medians reported,
# so that the load of a shared machine falls on all alike. Each round also times a plain write of
# 1 GiB from memory to /dev/shm: the bound of the file output, whose copy the writer makes alone.
# Usage: bench/parallel.sh UNGZ DIR [ROUNDS]   (prints a Markdown table; 0 rounds only makes the members)
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 UNGZ DIR [ROUNDS]" >&2; exit 2; }
ungz=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/machineLine.sh"
mkdir -p "$2"
dir=$(cd "$2" && pwd)
rounds=${3:-5}
py=/usr/bin/python3
[[ -x $py ]] || py=python3
cd "$dir"

gzipPy() { "$py" -c "import gzip,shutil,sys;shutil.copyfileobj(open(sys.argv[1],'rb'),gzip.open(sys.argv[2],'wb',6),1<<20)" "$1" "$2"; }
if [[ ! -s usr.ld.gz ]]; then
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C / usr 2>/dev/null |
        head -c 1073741824 >usr.tar || true
    pigz -6 -c usr.tar >usr.pigz.gz
    gzipPy usr.tar usr.py.gz
    libdeflate-gzip -6 -c usr.tar >usr.ld.gz
    rm usr.tar
fi
if [[ ! -s text.py.gz ]]; then
    find /usr/share /usr/lib/python3* /usr/include -type f \( -name '*.txt' -o -name '*.py' -o -name '*.h' \
        -o -name '*.pm' -o -name '*.pod' -o -name '*.html' -o -name '*.md' -o -name 'README*' -o -name '*.rst' \) \
        -size -4M 2>/dev/null | LC_ALL=C sort | xargs cat 2>/dev/null >text1.txt || true
    : >text.txt
    while [[ $(stat -c %s text.txt) -lt 1073741824 ]]; do cat text1.txt >>text.txt; done
    truncate -s 1073741824 text.txt
    gzipPy text.txt text.py.gz
    rm text.txt text1.txt
fi
# The smaller members are made from the start of the text, decoded by the tool under test.
textPrefix() { head -c "$1" < <("$ungz" -c -p 1 text.py.gz) >prefix.txt; }
for made in small.gz:3145728 mid.gz:12582912; do
    if [[ ! -s ${made%%:*} ]]; then
        textPrefix "${made#*:}"
        gzipPy prefix.txt "${made%%:*}"
        rm prefix.txt
    fi
done
if [[ ! -s oneblock.gz ]]; then
    textPrefix 33554432
    "$py" "$here/oneBlockMember.py" <prefix.txt >oneblock.gz
    rm prefix.txt
fi
for kind in fakestarts longblock members; do
    if [[ ! -s $kind.gz ]]; then
        textPrefix 83886080
        "$py" "$here/slowMembers.py" "$kind" <prefix.txt >"$kind.gz"
        rm prefix.txt
    fi
done
[[ -s zeros.gz ]] || head -c 4294967296 /dev/zero | pigz -6 >zeros.gz
[[ -s random.gz ]] || head -c 1073741824 /dev/urandom | pigz -6 >random.gz
if [[ ! -s gz.gz ]]; then
    head -c 67108864 usr.py.gz >gz.bin
    gzipPy gz.bin gz.gz
    rm gz.bin
fi

[[ $rounds -gt 0 ]] || exit 0
# The tool's revision is that of the tree it was built in.
tree=$(dirname "$ungz")
revision=$(git -C "$tree" log -1 --format=%h -- src tools include 2>/dev/null || true)
[[ -z $revision || -z $(git -C "$tree" status --porcelain -- src tools include 2>/dev/null) ]] || revision="$revision+changes"
"$py" - "$ungz" "$dir" "$rounds" "ungz at ${revision:-an unknown revision}, on $(machineLine)" <<'PY'
import os, statistics, subprocess, sys, time

ungz, folder, rounds, where = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
files = ["usr.pigz.gz", "usr.py.gz", "usr.ld.gz", "text.py.gz", "zeros.gz", "random.gz", "small.gz", "mid.gz",
         "oneblock.gz", "gz.gz", "fakestarts.gz", "longblock.gz", "members.gz"]
threads = [1, 2, 4, 8, 15]
out = "/dev/shm/qxungz-parallel-bench.out"
rows = {}


def run(arguments, stdout):
    start = time.perf_counter()
    process = subprocess.Popen(arguments, stdout=stdout)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(arguments)} failed with status {status}")
    return seconds, usage.ru_maxrss


# The writer's own copy into the page cache, alone: the same 1 GiB written from memory into a new
# file beside the outputs, 4 MiB at a time (the engine writes pieces of at most 4 MiB). In a
# process of its own: a child forked from a process holding the buffer would count it as its own.
PLAIN = """
import os, sys, time
plain = memoryview(bytearray(os.urandom(1 << 20)) * 1024)
start = time.perf_counter()
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
done = 0
while done < len(plain):
    done += os.write(fd, plain[done:done + (4 << 20)])
os.close(fd)
print(time.perf_counter() - start)
os.remove(sys.argv[1])
"""
plainSeconds = []


def writePlain():
    plainSeconds.append(float(subprocess.run([sys.executable, "-c", PLAIN, out], check=True, capture_output=True,
                                             text=True).stdout))


for _ in range(rounds):
    writePlain()
    for name in files:
        path = os.path.join(folder, name)
        with open(os.devnull, "wb") as null:
            for p in threads:
                rows.setdefault((name, "null", p), []).append(run([ungz, "-c", "-p", str(p), path], null))
        for p in (1, 15):
            rows.setdefault((name, "shm", p), []).append(run([ungz, "-f", "-q", "-p", str(p), "-o", out, path], None))
            os.remove(out)

print(f"{where}. Medians of {rounds} interleaved rounds; peak RSS is the largest of the rounds.\n")
print("| file | output to | compressed | -p 1 | -p 2 | -p 4 | -p 8 | -p 15 | peak RSS (MiB) at -p 1/2/4/8/15 |")
print("|---|---|---|---|---|---|---|---|---|")
for name in files:
    size = os.path.getsize(os.path.join(folder, name))
    for sink in ("null", "shm"):
        one = statistics.median(s for s, _ in rows[(name, sink, 1)])
        cells = []
        for p in threads:
            if (name, sink, p) not in rows:
                cells.append("")
                continue
            t = statistics.median(s for s, _ in rows[(name, sink, p)])
            cells.append(f"{t:.3f} s" if p == 1 else f"{t:.3f} s, {one / t:.2f}x ({one / t / p:.0%})")
        rss = [f"{max(r for _, r in rows[(name, sink, p)]) / 1024:.0f}" if (name, sink, p) in rows else "-" for p in threads]
        target = "/dev/null" if sink == "null" else "file on /dev/shm"
        print(f"| {name} | {target} | {size / 2**20:.1f} MiB | " + " | ".join(cells) + f" | {' / '.join(rss)} |")
plainMedian = statistics.median(plainSeconds)
print(f"\nA plain write of 1 GiB from memory into a new file on /dev/shm, 4 MiB a write: {plainMedian:.3f} s "
      f"({2**30 / plainMedian / 1e9:.2f} GB/s), median of {rounds}.")
PY
