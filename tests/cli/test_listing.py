#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""-l: a line per input with its exact compressed and decoded sizes (every member decoded to
count them), the space saved, and the time and name the first header stores.

Usage: test_listing.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import os
import re
import struct
import subprocess
import time
import zlib

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""

HEADING = ["compressed", "decoded", "saved", "stored", "time", "name"]
STAMP = 1_700_000_000  # 2023-11-14 22:13 UTC
# compressed, decoded, saved, a time field of 16 columns, name
ROW = re.compile(r"^ *(\d+) +(\d+) +(-?\d+\.\d%)  (.{16})  (.*)$")


def listing(t, *args, stdin=b"", env=None):
    """(status, rows of the listing split into columns, stderr), the heading checked."""
    status, out, err = t.run_ungz("-l", *args, stdin=stdin, env=env or dict(os.environ, TZ="UTC"))
    lines = out.decode().splitlines()
    t.assertEqual(lines[0].split(), HEADING, out)
    rows = []
    for line in lines[1:]:
        match = ROW.match(line)
        t.assertTrue(match, line)
        rows.append([match.group(1), match.group(2), match.group(3), match.group(4).strip(), match.group(5)])
    return status, rows, err


def big_member_of_zeros(copies):
    """One member of copies x 64 MiB of zeros, made from one compressed piece repeated: a full
    flush makes each piece stand alone."""
    zeros = bytes(1 << 26)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(copies):
        crc = zlib.crc32(zeros, crc)
    return (b"\x1f\x8b\x08\x00" + bytes(4) + b"\x00\x03" + piece * copies + b"\x03\x00" +
            struct.pack("<II", crc, (copies << 26) & 0xFFFFFFFF))


# 29.10 Exact sizes, the stored name and time, what a trailer would have misled about, totals.
def sizes_names_and_times(t):
    one = named_member(b"hello\n" * 100, b"original.txt", STAMP)
    joined = gz(b"x" * 1000) + gz(b"y" * 500)
    t.write("a.gz", one)
    t.write("m.gz", joined)
    t.write("empty.gz", gz(b""))
    status, rows, err = listing(t, "a.gz", "m.gz", "empty.gz")
    t.assertEqual((status, err), (0, ""))
    t.assertEqual(rows[0], [str(len(one)), "600", "%.1f%%" % ((600 - len(one)) * 100 / 600), "2023-11-14 22:13",
                            "original.txt"])
    # No stored time (0) and no stored name: the name the output would get.
    t.assertEqual(rows[1][:4], [str(len(joined)), "1500", "%.1f%%" % ((1500 - len(joined)) * 100 / 1500), "-"])
    t.assertEqual(rows[1][4], "m [2 members; the last trailer's length says 500]")
    t.assertEqual(rows[2][:4], [str(len(gz(b""))), "0", "0.0%", "-"])
    t.assertEqual(rows[2][4], "empty")
    total = len(one) + len(joined) + len(gz(b""))
    t.assertEqual(rows[3][:2], [str(total), "2100"])
    t.assertIn("(totals of 3 inputs)", rows[3][-1])
    t.assertEqual(len(rows), 4)
    t.assertEqual(sorted(os.listdir(t.dir)), ["a.gz", "empty.gz", "m.gz"], "a listing wrote a file")


# 29.10 Standard input, from a pipe and from a file; a name with control characters escaped.
def standard_input_and_escaped_names(t):
    one = named_member(b"data", b"evil\x1b[2J\n.txt", STAMP)
    t.write("e.gz", one)
    status, rows, err = listing(t, stdin=one)
    t.assertEqual((status, err), (0, ""))
    # From a pipe the header is taken from the first bytes the decoder reads.
    t.assertEqual(rows, [[str(len(one)), "4", "%.1f%%" % ((4 - len(one)) * 100 / 4), "2023-11-14 22:13",
                          "evil\\033[2J\\n.txt"]])
    with open(t.path("e.gz"), "rb") as redirected:
        proc = subprocess.run([UNGZ, "-l", "-"], stdin=redirected, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(os.environ, TZ="UTC"))
    t.assertEqual((proc.returncode, proc.stderr), (0, b""))
    t.assertIn("evil\\033[2J\\n.txt", proc.stdout.decode())
    # A mark that reverses what follows would show "evil\u202etxt.exe" as "evilexe.txt".
    reversed_name = named_member(b"data", "evil\u202etxt.exe caf\u00e9".encode(), STAMP)
    status, rows, err = listing(t, stdin=reversed_name)
    t.assertEqual((status, err), (0, ""))
    t.assertEqual(rows[0][-1], "evil\\342\\200\\256txt.exe caf\u00e9")


# 29.10 A damaged input is reported, as -t reports it, and not listed; trailing data warn (4).
def damaged_inputs_and_statuses(t):
    t.write("good.gz", gz(b"good"))
    t.write("bad.gz", bad_crc(b"bad data"))
    t.write("tail.gz", gz(b"tail") + b"junk")
    status, rows, err = listing(t, "good.gz", "bad.gz", "tail.gz")
    t.assertEqual(status, 3)
    t.assertEqual([row[-1] for row in rows], ["good", "tail", "(totals of 2 inputs)"])
    lines = err.splitlines()
    t.assertEqual(len(lines), 2, err)
    t.assertIn("bad.gz: CRC-32 mismatch", lines[0])
    t.assertIn("tail.gz: warning: trailing data at offset", lines[1])
    status, rows, _ = listing(t, "tail.gz")
    t.assertEqual((status, len(rows)), (4, 1))
    t.assertEqual(t.run_ungz("-l", "-o", "x", "good.gz")[::2], (64, "ungz: -o cannot be combined with -l, which "
                                                                  "writes no output\n"))


# 29.10 Past 4 GiB, where a trailer's length field wraps: the true size.
def past_four_gibibytes(t):
    t.write("huge.gz", big_member_of_zeros(65))
    status, rows, err = listing(t, "huge.gz")
    t.assertEqual((status, err), (0, ""))
    t.assertEqual(rows[0][1], str(65 << 26))
    t.assertEqual(rows[0][-1], "huge [1 member; the last trailer's length says %d]" % ((65 << 26) & 0xFFFFFFFF))


# 29.10 A large member is counted on threads as on one: the same listing.
def threads_list_what_one_thread_lists(t):
    t.write("big.gz", gz(sample(24_000_000, 29), 6) + gz(b"end\n"))
    t.assertGreater(os.path.getsize(t.path("big.gz")), 4 << 20)  # threads take members from 4 MiB
    runs = [t.run_ungz("-l", "-p", threads, "big.gz") for threads in ("1", "4")]
    t.assertEqual(runs[0], runs[1])
    t.assertEqual(runs[0][0], 0, runs[0][2])
    t.assertIn(" 24000004 ", runs[0][1].decode())


LISTING_ROWS = [
    ("29.10 sizes, names and times", None, sizes_names_and_times),
    ("29.10 standard input, escaped names", None, standard_input_and_escaped_names),
    ("29.10 damaged inputs and statuses", None, damaged_inputs_and_statuses),
    ("29.10 past 4 GiB", None, past_four_gibibytes),
    ("29.10 threads list what one thread lists", None, threads_list_what_one_thread_lists),
]

ListingRowsTest = rows_test("ListingRowsTest", LISTING_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
