#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What ungz names its outputs: suffixes, -S, names it cannot derive, names shown in messages.

Usage: test_naming.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import os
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
    t.assertEqual((status, err), (2, "ungz: photos: is a directory; name a .gz file\n"))
    t.assertEqual(t.read("a"), b"a")
    t.assertEqual(os.listdir(t.path("photos")), [])


NAMING_ROWS = [
    ("11 ..gz has no name", None, dot_dot_gz_has_no_name),
    ("11 names escaped and cut on characters", None, names_are_escaped_and_cut_on_characters),
    ("29.8 a directory without a suffix", None, directory_without_a_suffix_is_a_directory),
]

NamingRowsTest = rows_test("NamingRowsTest", NAMING_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
