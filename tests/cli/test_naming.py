#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What ungz names its outputs: suffixes, -S, names it cannot derive, names shown in messages.

Usage: test_naming.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import os
import random
import subprocess
import time

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


ALPHA = sample(70_000, 1)
BETA = sample(5_000, 2)
GAMMA = b""
MEMBERS = gz(ALPHA) + gz(BETA, 1) + gz(GAMMA) + gz(ALPHA, 9)
JOINED = ALPHA + BETA + GAMMA + ALPHA


NAMING_CASES = [
    Case("suffixes in any letter case", ["UP.GZ", "b.Gz", "c.TGZ", "d.tGz"],
         {"UP.GZ": gz(BETA), "b.Gz": gz(ALPHA), "c.TGZ": gz(BETA), "d.tGz": gz(GAMMA)}, 0,
         outputs={"UP": BETA, "b": ALPHA, "c.tar": BETA, "d.tar": GAMMA}),
    Case("-S SUF", ["-S", ".zz", "x.zz", "y.gz"], {"x.zz": gz(BETA), "y.gz": gz(ALPHA)}, 0,
         outputs={"x": BETA, "y": ALPHA}),
    Case("--suffix=SUF, any case", ["--suffix=_Z", "x_z"], {"x_z": gz(BETA)}, 0, outputs={"x": BETA}),
    Case("29.6 gunzip's other suffixes, any case", ["a-gz", "b.z", "c-Z", "d_z", "E.Z", "f.taz", "G.TAZ", "h-GZ"],
         {"a-gz": gz(ALPHA), "b.z": gz(BETA), "c-Z": gz(GAMMA), "d_z": gz(BETA), "E.Z": gz(ALPHA), "f.taz": gz(BETA),
          "G.TAZ": gz(ALPHA), "h-GZ": gz(BETA)}, 0,
         outputs={"a": ALPHA, "b": BETA, "c": GAMMA, "d": BETA, "E": ALPHA, "f.tar": BETA, "G.tar": ALPHA, "h": BETA}),
    Case("underivable names are skipped", ["a.gz", "c.bz2", "g.tgz", ".gz"],
         {"a.gz": gz(ALPHA), "c.bz2": gz(BETA), "g.tgz": gz(BETA), ".gz": gz(BETA)}, 64,
         outputs={"a": ALPHA, "g.tar": BETA}, absent=["c"],
         errors=["c.bz2: cannot derive an output name", ".gz: cannot derive an output name"]),
    # -f replaces what was there before the run, never an input of the run nor what it wrote.
    Case("-N -f: a stored name that is another input", ["-N", "-f", "a.gz", "b.gz"],
         {"a.gz": named_member(ALPHA, b"b.gz", 0), "b.gz": gz(BETA)}, 1, outputs={"b": BETA},
         errors=["b.gz: is another input of this run"]),
    Case("-f: an output that is an earlier input", ["-f", "x.gz", "x.gz.gz"],
         {"x.gz": gz(ALPHA), "x.gz.gz": gz(gz(BETA))}, 1, outputs={"x": ALPHA},
         errors=["x.gz: is another input of this run"]),
    Case("-f: two suffixes, one output name", ["-f", "x.gz", "x.z"], {"x.gz": gz(ALPHA), "x.z": gz(BETA)}, 1,
         outputs={"x": ALPHA}, errors=["x: is the output of an earlier input of this run"]),
    Case("-N -f: two inputs, one stored name", ["-N", "-f", "b.gz", "c.gz"],
         {"b.gz": named_member(BETA, b"same", 0), "c.gz": named_member(ALPHA, b"same", 0)}, 1,
         outputs={"same": BETA}, errors=["same: is the output of an earlier input of this run"]),
]


class NamingCasesTest(Sandbox):
    def test_every_case(self):
        run_cases(self, NAMING_CASES)


class DecodeTest(Sandbox):
    def test_decodes_beside_the_input(self):
        # Several input fills and several window flushes.
        original = self.make_gz("notes.txt.gz", sample(300_000, 1))
        os.chmod(self.path("notes.txt.gz"), 0o600)
        self.assertEqual(self.run_text("notes.txt.gz"), (0, "", ""))
        self.assertEqual(self.read("notes.txt"), original)
        self.assertEqual(os.stat(self.path("notes.txt")).st_mode & 0o777, 0o600)

    def test_output_takes_the_mode_and_time_of_the_input(self):
        original = self.make_gz("notes.txt.gz", sample(3000, 1))
        for mode, mtime in [(0o640, 1_000_000_000.5), (0o755, 1_234_567_890.0), (0o400, 86_400.0)]:
            with self.subTest(mode=oct(mode)):
                os.chmod(self.path("notes.txt.gz"), mode)
                os.utime(self.path("notes.txt.gz"), (mtime, mtime))
                self.assertEqual(self.run_text("notes.txt.gz"), (0, "", ""))
                info = os.stat(self.path("notes.txt"))
                self.assertEqual((info.st_mode & 0o777, info.st_mtime), (mode, mtime))
                self.assertEqual(self.read("notes.txt"), original)
                os.remove(self.path("notes.txt"))

    def test_tgz_becomes_tar(self):
        original = self.make_gz("backup.tgz", sample(5000, 2))
        self.assertEqual(self.run_text("backup.tgz"), (0, "", ""))
        self.assertEqual(self.read("backup.tar"), original)
        self.assertEqual(self.files(), ["backup.tar", "backup.tgz"])

    def test_output_option_forms(self):
        original = self.make_gz("data", sample(20_000, 3))  # no suffix needed with -o
        for args, output in [(["-o", "a.out"], "a.out"), (["-ob.out"], "b.out"), (["--output", "c.out"], "c.out"),
                             (["--output=d.out"], "d.out"), (["-qo", "e.out"], "e.out")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_text(*args, "data"), (0, "", ""))
                self.assertEqual(self.read(output), original)

    def test_standard_input_with_output_option(self):
        original = sample(100_000, 4)
        self.assertEqual(self.run_text("-o", "piped", "-", stdin=gzip.compress(original)), (0, "", ""))
        self.assertEqual(self.read("piped"), original)

    def test_empty_member_and_a_file_named_like_an_option(self):
        self.make_gz("-dash.gz", b"")
        self.assertEqual(self.run_text("--", "-dash.gz"), (0, "", ""))
        self.assertEqual(self.read("-dash"), b"")


def dot_dot_gz_has_no_name(t):
    t.write("..gz", gz(b"x"))
    status, _, err = t.run_ungz("..gz")
    t.assertEqual(status, 64)
    t.assertIn("..gz: cannot derive an output name", err)


def names_are_escaped_and_cut_on_characters(t):
    t.write("bad\x1b[2J\n.gz", b"plain")
    status, _, err = t.run_ungz("bad\x1b[2J\n.gz")
    t.assertEqual((status, err), (3, "ungz: bad\\033[2J\\n.gz: not in gzip format; check that it is a .gz file\n"))
    name = "ß" * 40 + "-tail.gz"
    t.big_input(name)
    for columns in (40, 41):
        status, seen = t.in_pty([name], "/dev/null", columns=columns, env=SLOW)
        t.assertEqual(status, 0)
        os.remove(t.path(name[:-3]))
        text = seen.decode("utf-8")  # strict: a character cut in two would not decode
        final = [piece for piece in text.split("\r") if "100%" in piece]
        t.assertTrue(final, text)
        t.assertIn("ß-tail.gz  100%", final[-1])


# 29.8 A directory without a suffix is reported as a directory, not as a name to derive.
def directory_without_a_suffix_is_a_directory(t):
    os.mkdir(t.path("photos"))
    t.write("a.gz", gz(b"a"))
    status, _, err = t.run_ungz("photos", "a.gz")
    t.assertEqual((status, err), (2, "ungz: photos: is a directory; name a .gz file, or use -r to decode the files "
                                     "in it\n"))
    t.assertEqual(t.read("a"), b"a")
    t.assertEqual(os.listdir(t.path("photos")), [])
    # The same advice where nothing is written beside the input, or the input has a suffix.
    os.mkdir(t.path("album.gz"))
    for args in (["-l", "photos"], ["-c", "photos"], ["-t", "photos"], ["album.gz"]):
        with t.subTest(args=args):
            status, _, err = t.run_ungz(*args)
            t.assertEqual((status, err), (2, f"ungz: {args[-1]}: is a directory; name a .gz file, or use -r to "
                                             "decode the files in it\n"))


# 29.11 -N: the stored name (only one without a path part) and time; -n undoes it; with -o only
# the time; without a stored name or time, the usual name and the input's time.
def stored_name_and_time_with_capital_n(t):
    stamp = 1_234_567_890
    t.write("a.gz", named_member(b"alpha\n", b"report.txt", stamp))
    t.write("p.gz", named_member(b"path\n", b"../../outside.txt", stamp))
    t.write("c.gz", named_member(b"control\n", b"bad\x1b[2J\n", stamp))
    t.write("plain.gz", gz(b"plain\n"))
    os.utime(t.path("plain.gz"), (86_400, 86_400))
    status, _, err = t.run_ungz("-N", "a.gz", "p.gz", "plain.gz")
    t.assertEqual((status, err), (0, ""))
    t.assertEqual(t.read("report.txt"), b"alpha\n")
    t.assertEqual(os.stat(t.path("report.txt")).st_mtime, stamp)
    t.assertEqual((t.read("p"), os.stat(t.path("p")).st_mtime), (b"path\n", stamp))
    t.assertFalse(os.path.lexists(os.path.join(t.dir, "..", "..", "outside.txt")))
    t.assertEqual((t.read("plain"), os.stat(t.path("plain")).st_mtime), (b"plain\n", 86_400))
    # The stored name is taken as it is, and shown escaped: here it exists already.
    t.write("bad\x1b[2J\n", b"theirs")
    status, _, err = t.run_ungz("-N", "c.gz")
    t.assertEqual((status, err), (1, "ungz: bad\\033[2J\\n: output exists; remove it, choose another name with -o, "
                                     "or replace it with -f\n"))
    for args, output in [(["-N", "-n", "a.gz"], "a"), (["-N", "-o", "named", "a.gz"], "named")]:
        with t.subTest(args=args):
            t.assertEqual(t.run_ungz(*args), (0, b"", ""))
            t.assertEqual(t.read(output), b"alpha\n")
            t.assertEqual(os.stat(t.path(output)).st_mtime, stamp if "-o" in args else os.stat(t.path("a.gz")).st_mtime)


# 29.12 -r: every file with a known suffix in the tree decoded beside itself, the others left
# alone; symbolic links met on the way are not followed.
def recursive_walk_stays_in_its_tree(t):
    os.makedirs(t.path("tree/sub/deeper"))
    os.mkdir(t.path("elsewhere"))
    t.write("elsewhere/far.gz", gz(b"far"))
    t.write("tree/a.gz", gz(b"a"))
    t.write("tree/b.tgz", gz(b"b"))
    t.write("tree/notes.txt", b"not gzip")
    t.write("tree/sub/c-gz", gz(b"c"))
    t.write("tree/sub/deeper/d.Z", gz(b"d"))
    os.symlink("../elsewhere", t.path("tree/sub/link"))
    os.symlink("../elsewhere/far.gz", t.path("tree/far.gz"))
    t.assertEqual(t.run_ungz("-r", "tree"), (0, b"", ""))
    found = sorted(os.path.relpath(os.path.join(top, name), t.dir) for top, _, names in os.walk(t.path("."))
                   for name in names)
    t.assertEqual(found, ["elsewhere/far.gz", "tree/a", "tree/a.gz", "tree/b.tar", "tree/b.tgz", "tree/far.gz",
                          "tree/notes.txt", "tree/sub/c", "tree/sub/c-gz", "tree/sub/deeper/d", "tree/sub/deeper/d.Z",
                          "tree/sub/link"])
    t.assertEqual([t.read(name) for name in ["tree/a", "tree/b.tar", "tree/sub/c", "tree/sub/deeper/d"]],
                  [b"a", b"b", b"c", b"d"])
    # A second run finds the outputs there: each is reported, the status says so.
    status, _, err = t.run_ungz("-r", "tree")
    t.assertEqual((status, len(err.splitlines())), (1, 4), err)
    # -r with -c: every file, in name order, depth first.
    t.assertEqual(t.run_ungz("-rc", "tree"), (0, b"abcd", ""))
    t.assertEqual(t.run_ungz("-r", "-o", "x", "tree")[::2], (64, "ungz: -o cannot be combined with -r, which decodes "
                                                                "every file beside itself\n"))
    # A directory ungz may not read is reported, and the rest is still decoded: run as another user.
    if os.geteuid() != 0:
        skip_part("a directory that cannot be read needs another user (run as root to test it)")
        return
    os.mkdir(t.path("tree/locked"), 0o700)
    t.write("tree/locked/e.gz", gz(b"e"))
    for top, directories, _ in os.walk(t.dir):
        for name in directories:
            if name != "locked":
                os.chmod(os.path.join(top, name), 0o755)
    os.chmod(t.dir, 0o755)
    proc = subprocess.run([UNGZ, "-rc", "tree"], cwd=t.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=lambda: (os.setgid(65534), os.setuid(65534)), timeout=60)
    t.assertEqual((proc.returncode, proc.stdout), (2, b"abcd"))
    t.assertEqual(proc.stderr.decode(), "ungz: tree/locked: cannot read the directory: Permission denied; its files "
                                        "were skipped\n")


def walk_until_a_is_decoding(t):
    """ungz -r tree, slowed, once tree/a.gz is being decoded (its temporary is there): what the walk
    found after it can still be changed before its turn."""
    t.write("tree/a.gz", gz(random.Random(3).randbytes(1_000_000), 1))  # slowed: many reads
    env = dict(os.environ, UNGZ_PROGRESS_TEST_DELAY_MS="50")
    proc = subprocess.Popen([UNGZ, "-r", "tree"], cwd=t.dir, stderr=subprocess.PIPE, env=env)
    deadline = time.monotonic() + 60
    while not any(name.startswith(".a.ungz-") for name in os.listdir(t.path("tree"))):
        t.assertIsNone(proc.poll(), "ungz ended before it decoded tree/a.gz")
        t.assertLess(time.monotonic(), deadline, "no temporary appeared")
        time.sleep(0.005)
    return proc


# 29.12 -r: a file found in the walk and swapped for a link before its turn is not followed.
def recursive_walk_does_not_follow_a_file_swapped_for_a_link(t):
    os.mkdir(t.path("tree"))
    os.mkdir(t.path("elsewhere"))
    t.write("elsewhere/far.gz", gz(b"far"))
    t.write("tree/b.gz", gz(b"b"))
    proc = walk_until_a_is_decoding(t)
    os.remove(t.path("tree/b.gz"))
    os.symlink("../elsewhere/far.gz", t.path("tree/b.gz"))
    _, err = proc.communicate(timeout=120)
    t.assertEqual((proc.returncode, err.decode()), (2, "ungz: tree/b.gz: became a symbolic link during the walk, "
                                                       "which -r does not follow; skipped\n"))
    t.assertEqual(sorted(os.listdir(t.path("tree"))), ["a", "a.gz", "b.gz"])


# 29.12 -r: nor a directory of the tree that became a link, which would lead the decode and its
# output outside the tree.
def recursive_walk_does_not_follow_a_directory_swapped_for_a_link(t):
    os.makedirs(t.path("tree/sub"))
    os.mkdir(t.path("elsewhere"))
    t.write("elsewhere/b.gz", gz(b"far"))
    t.write("tree/sub/b.gz", gz(b"b"))
    proc = walk_until_a_is_decoding(t)
    os.rename(t.path("tree/sub"), t.path("tree/moved"))
    os.symlink("../elsewhere", t.path("tree/sub"))
    _, err = proc.communicate(timeout=120)
    t.assertEqual((proc.returncode, err.decode()), (2, "ungz: tree/sub/b.gz: tree/sub became a symbolic link during "
                                                       "the walk, which -r does not follow; skipped\n"))
    t.assertEqual(sorted(os.listdir(t.path("elsewhere"))), ["b.gz"])
    t.assertEqual(sorted(os.listdir(t.path("tree/moved"))), ["b.gz"])


NAMING_ROWS = [
    ("11 ..gz has no name", None, dot_dot_gz_has_no_name),
    ("11 names escaped and cut on characters", None, names_are_escaped_and_cut_on_characters),
    ("29.8 a directory without a suffix", None, directory_without_a_suffix_is_a_directory),
    ("29.11 -N: the stored name and time", None, stored_name_and_time_with_capital_n),
    ("29.12 -r stays in its tree", None, recursive_walk_stays_in_its_tree),
    ("29.12 -r: a file swapped for a link", None, recursive_walk_does_not_follow_a_file_swapped_for_a_link),
    ("29.12 -r: a directory swapped for a link", None, recursive_walk_does_not_follow_a_directory_swapped_for_a_link),
]

NamingRowsTest = rows_test("NamingRowsTest", NAMING_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
