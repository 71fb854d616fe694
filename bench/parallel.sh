#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The parallel engine's table: ungz -p 1, 2, 4, 8 and 15 on members of about 1 GiB of output,
# to /dev/null, to a file on /dev/shm and on DIR's file system, into a pipe that cat empties, and
# from a pipe, with the peak resident memory, the processor time (user + system: what a busy
# machine's load does not hide) and the minor page faults per GiB of output of each run. Beside them, the
# machine's capacity: as many independent -p 1 decodes of the same file at once as the largest
# thread count, and the share of it that this count reaches. Makes the members first if DIR
# lacks them (nothing is downloaded; about 5 GB on disk at the default size):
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
#   latefakes.gz                     16 MiB of the text compressed, then the stored blocks of fakestarts
#   smallfirst.gz                    1 MiB of the text and 8 MiB of those stored blocks, then four
#                                    members of 16 MiB of the text each
# and cut members, which end in an error (status 3) as at -p 1 and must not cost more than there:
#   cutsmall.gz                      32 MiB of the text by zlib -6 at its smallest memory (blocks of
#                                    about 128 symbols), cut 100 bytes before its end
#   cuttext.gz                       text.py.gz cut at two thirds
# and the files of many members (bench/manyMembers.py, zlib -6 for each member):
#   bgzf.gz                          the tar in members of at most 65,280 bytes that name their
#                                    size in their headers, as genomics tools write them
#   members200.gz                    the text in members of 5 MiB (200 at the default size)
#   members15.gz                     the text in 15 members of equal size
#   members86.gz                     the tar in members of 12 MiB, about 4 MB compressed each (86 at
#                                    the default size)
#   tinies.gz                        500,000 members of one byte each (10.5 MB; its size is fixed):
#                                    the members loop's cost per member, which threads must not add to
# Rounds are interleaved (every file and thread count once per round) and the medians reported,
# so that the load of a shared machine falls on all alike. Each round also times a plain write of
# 1 GiB from memory to /dev/shm: the bound of the file output, whose copy the writer makes alone.
# Usage: bench/parallel.sh UNGZ DIR [ROUNDS]   (prints a Markdown table; 0 rounds only makes the members)
# Environment, for shorter runs:
#   QXBENCH_PARALLEL_MIB      output of the large members in MiB (default 1024; zeros.gz four
#                             times that); DIR keeps the size its members were made at
#   QXBENCH_PARALLEL_THREADS  the thread counts, the largest last (default "1 2 4 8 15")
#   QXBENCH_PARALLEL_FILES    the files to time (default: all of them)
#   QXBENCH_PARALLEL_SINKS    the outputs to time, of null shm disk cat pipe (default: all)
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 UNGZ DIR [ROUNDS]" >&2; exit 2; }
ungz=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/machineLine.sh"
mkdir -p "$2"
dir=$(cd "$2" && pwd)
rounds=${3:-5}
mib=${QXBENCH_PARALLEL_MIB:-1024}
large=$((mib << 20))
py=/usr/bin/python3
[[ -x $py ]] || py=python3
cd "$dir"

gzipPy() { "$py" -c "import gzip,shutil,sys;shutil.copyfileobj(open(sys.argv[1],'rb'),gzip.open(sys.argv[2],'wb',6),1<<20)" "$1" "$2"; }
if [[ ! -s usr.ld.gz ]]; then
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C / usr 2>/dev/null |
        head -c "$large" >usr.tar || true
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
    while [[ $(stat -c %s text.txt) -lt $large ]]; do cat text1.txt >>text.txt; done
    truncate -s "$large" text.txt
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
for kind in fakestarts longblock members latefakes smallfirst cutsmall; do
    if [[ ! -s $kind.gz ]]; then
        textPrefix 83886080
        "$py" "$here/slowMembers.py" "$kind" <prefix.txt >"$kind.gz"
        rm prefix.txt
    fi
done
[[ -s cuttext.gz ]] || head -c $(($(stat -c %s text.py.gz) * 2 / 3)) text.py.gz >cuttext.gz
[[ -s zeros.gz ]] || head -c $((4 * large)) /dev/zero | pigz -6 >zeros.gz
[[ -s random.gz ]] || head -c "$large" /dev/urandom | pigz -6 >random.gz
if [[ ! -s gz.gz ]]; then
    head -c 67108864 usr.py.gz >gz.bin
    gzipPy gz.bin gz.gz
    rm gz.bin
fi
# The files of many members, from the output of the large members as the tool under test decodes it.
manyMembers() { "$py" "$here/manyMembers.py" "$@"; }
if [[ ! -s bgzf.gz ]]; then
    "$ungz" -c -p 1 usr.py.gz >many.bin
    manyMembers bgzf many.bin >bgzf.gz
    rm many.bin
fi
if [[ ! -s members86.gz ]]; then
    "$ungz" -c -p 1 usr.py.gz >many.bin
    manyMembers split 12 many.bin >members86.gz
    rm many.bin
fi
[[ -s tinies.gz ]] || "$py" -c "import gzip,sys;sys.stdout.buffer.write(gzip.compress(b'x',mtime=0)*500000)" >tinies.gz
if [[ ! -s members200.gz || ! -s members15.gz ]]; then
    "$ungz" -c -p 1 text.py.gz >many.bin
    manyMembers split 5 many.bin >members200.gz
    manyMembers parts 15 many.bin >members15.gz
    rm many.bin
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
         "oneblock.gz", "gz.gz", "fakestarts.gz", "longblock.gz", "members.gz", "latefakes.gz", "smallfirst.gz",
         "cutsmall.gz", "cuttext.gz"]
# The status each file ends with, at every thread count: the cut members are truncated.
STATUS = {"cutsmall.gz": 3, "cuttext.gz": 3}
expected = 0  # of the file being timed
# Files of many members.
files += ["bgzf.gz", "members200.gz", "members15.gz", "members86.gz", "tinies.gz"]
if os.environ.get("QXBENCH_PARALLEL_FILES"):
    files = [name for name in os.environ["QXBENCH_PARALLEL_FILES"].split() if name in files]
threads = [int(count) for count in os.environ.get("QXBENCH_PARALLEL_THREADS", "1 2 4 8 15").split()]
most = threads[-1]
sinks = os.environ.get("QXBENCH_PARALLEL_SINKS", "null shm disk cat pipe").split()
out = f"/dev/shm/qxungz-parallel-bench-{os.getpid()}.out"  # one of its own: benches may run side by side
diskOut = os.path.join(folder, f"qxungz-parallel-bench-{os.getpid()}.out")
fileSystem = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True).stdout.strip()
if fileSystem == "tmpfs" and "disk" in sinks:
    sinks.remove("disk")  # the shm rows say it
rows = {}
capacity = {}
outputs = {}


def finish(process, start, arguments):
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != expected:
        sys.exit(f"{' '.join(arguments)} ended with status {os.waitstatus_to_exitcode(status)}, not {expected}")
    return seconds, usage.ru_maxrss, usage.ru_minflt, usage.ru_utime + usage.ru_stime


def run(arguments, stdout, stdin=None):
    start = time.perf_counter()
    return finish(subprocess.Popen(arguments, stdin=stdin, stdout=stdout), start, arguments)


def runPipe(arguments, path, stdout):
    """arguments reading path from a pipe that cat fills; the figures are the decoder's."""
    start = time.perf_counter()
    cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
    process = subprocess.Popen(arguments, stdin=cat.stdout, stdout=stdout)
    cat.stdout.close()
    figures = finish(process, start, arguments)
    cat.wait()
    return figures


def runIntoCat(arguments, null):
    """arguments writing into a pipe that cat empties into /dev/null; the figures are the decoder's."""
    start = time.perf_counter()
    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null)
    process = subprocess.Popen(arguments, stdout=cat.stdin)
    cat.stdin.close()
    figures = finish(process, start, arguments)
    cat.wait()
    return figures


def runCapacity(path, null):
    """The machine's capacity for this file: `most` independent one-thread decodes at once, until the last ends."""
    arguments = [ungz, "-c", "-p", "1", path]
    start = time.perf_counter()
    processes = [subprocess.Popen(arguments, stdout=null) for _ in range(most)]
    for process in processes:
        finish(process, start, arguments)
    return time.perf_counter() - start


def outputSize(path):
    """Bytes of output, by a one-thread decode that also brings the file into the page cache."""
    process = subprocess.Popen([ungz, "-c", "-p", "1", path], stdout=subprocess.PIPE)
    total = 0
    while block := process.stdout.read(1 << 20):
        total += len(block)
    if process.wait() != STATUS.get(os.path.basename(path), 0):
        sys.exit(f"{path} does not decode as it should")
    return total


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


for name in files:
    outputs[name] = outputSize(os.path.join(folder, name))
loadBefore = os.getloadavg()
for _ in range(rounds):
    writePlain()
    for name in files:
        path = os.path.join(folder, name)
        expected = STATUS.get(name, 0)
        with open(os.devnull, "wb") as null:
            if "null" in sinks:
                for p in threads:
                    rows.setdefault((name, "null", p), []).append(run([ungz, "-c", "-p", str(p), path], null))
                capacity.setdefault(name, []).append(runCapacity(path, null))
            for p in (1, most) if "cat" in sinks else ():
                rows.setdefault((name, "cat", p), []).append(runIntoCat([ungz, "-c", "-p", str(p), path], null))
            for p in (1, most) if "pipe" in sinks else ():
                rows.setdefault((name, "pipe", p), []).append(runPipe([ungz, "-c", "-p", str(p)], path, null))
        for sink, target in (("shm", out), ("disk", diskOut)):
            for p in (1, most) if sink in sinks else ():
                rows.setdefault((name, sink, p), []).append(
                    run([ungz, "-f", "-q", "-p", str(p), "-o", target, path], None))
                if os.path.exists(target):  # a failing member leaves what -p 1 leaves
                    os.remove(target)
loadAfter = os.getloadavg()

TARGETS = {"null": "/dev/null", "shm": "file on /dev/shm", "disk": f"file on {fileSystem}", "cat": "a pipe into cat",
           "pipe": "/dev/null, from a pipe"}
print(f"{where}. Medians of {rounds} interleaved rounds; peak RSS is the largest of the rounds, faults the median. Load average "
      f"(1 min) {loadBefore[0]:.1f} before, {loadAfter[0]:.1f} after. Capacity: {most} independent `-p 1` decodes of "
      f"the file at once, as a gain over one (/dev/null rows); share: the gain of `-p {most}` over `-p 1` as a part "
      f"of it; of /dev/null: the `-p {most}` time to /dev/null over this row's.\n")
heads = " | ".join(f"-p {p}" for p in threads)
print(f"| file | output to | compressed | {heads} | capacity ({most} × -p 1) | share at -p {most} | of /dev/null "
      f"| CPU (user+sys) at -p 1/{most} | peak RSS (MiB) at -p {'/'.join(map(str, threads))} "
      f"| minor faults per GiB at -p 1/{most} |")
print("|---|---|---|" + "---|" * len(threads) + "---|---|---|---|---|---|")
for name in files:
    size = os.path.getsize(os.path.join(folder, name))
    gib = outputs[name] / 2**30
    nullOne = statistics.median(s for s, *_ in rows[(name, "null", 1)]) if (name, "null", 1) in rows else None
    nullMost = statistics.median(s for s, *_ in rows[(name, "null", most)]) if (name, "null", most) in rows else None
    cap = statistics.median(capacity[name]) if name in capacity else None
    for sink in ("null", "shm", "disk", "cat", "pipe"):
        if (name, sink, 1) not in rows:
            continue
        one = statistics.median(s for s, *_ in rows[(name, sink, 1)])
        cells = []
        for p in threads:
            if (name, sink, p) not in rows:
                cells.append("")
                continue
            t = statistics.median(s for s, *_ in rows[(name, sink, p)])
            cells.append(f"{t:.3f} s" if p == 1 else f"{t:.3f} s, {one / t:.2f}x ({one / t / p:.0%})")
        tMost = statistics.median(s for s, *_ in rows[(name, sink, most)])
        capCell = f"{cap:.3f} s, {most * nullOne / cap:.2f}x" if sink == "null" and cap and nullOne else ""
        share = f"{cap / (most * tMost):.0%}" if cap and most > 1 else ""
        ofNull = f"{nullMost / tMost:.0%}" if sink != "null" and nullMost else ""
        rss = [f"{max(r for _, r, *_ in rows[(name, sink, p)]) / 1024:.0f}" if (name, sink, p) in rows else "-"
               for p in threads]
        faults = [f"{statistics.median(f for _, _, f, _ in rows[(name, sink, p)]) / gib:,.0f}" if gib > 0 else "-"
                  for p in (1, most)]
        cpu = [f"{statistics.median(c for *_, c in rows[(name, sink, p)]):.3f}" for p in (1, most)]
        print(f"| {name} | {TARGETS[sink]} | {size / 2**20:.1f} MiB | " + " | ".join(cells) +
              f" | {capCell} | {share} | {ofNull} | {' / '.join(cpu)} s | {' / '.join(rss)} | {' / '.join(faults)} |")
plainMedian = statistics.median(plainSeconds)
print(f"\nA plain write of 1 GiB from memory into a new file on /dev/shm, 4 MiB a write: {plainMedian:.3f} s "
      f"({2**30 / plainMedian / 1e9:.2f} GB/s), median of {rounds}.")
PY
