#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The command line: options and their spellings, usage errors, --help, the man page, and the exit
status of several inputs.

Usage: test_usage.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import os
import re

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


BETA = sample(5_000, 2)


USAGE_CASES = [
    Case("-d", ["-d", "a.gz"], {"a.gz": gz(BETA)}, 0, outputs={"a": BETA}),
    Case("-dc", ["-dc", "a.gz"], {"a.gz": gz(BETA)}, 0, stdout=BETA, absent=["a"]),
    Case("--decompress --keep -k", ["--decompress", "--keep", "-k", "a.gz"], {"a.gz": gz(BETA)}, 0,
         outputs={"a": BETA}),
]


class UsageCasesTest(Sandbox):
    def test_every_case(self):
        run_cases(self, USAGE_CASES)


class UsageTest(Sandbox):
    def test_usage_errors_exit_64_and_decode_nothing(self):
        self.make_gz("a.gz", b"alpha")
        self.make_gz("b.gz", b"beta")
        self.write_input("plain.txt", b"not named .gz")
        os.mkdir(self.path("sub"))
        self.make_gz("sub/.gz", b"hidden")
        cases = [
            (["-x", "a.gz"], "unknown option '-x'"),
            (["--bogus", "a.gz"], "unknown option '--bogus'"),
            (["--quiet=yes", "a.gz"], "option --quiet takes no value, but was given 'yes'"),
            (["-o", "out", "a.gz", "b.gz"], "-o"),
            (["a.gz", "-o"], "-o needs a file name"),
            (["-o", "x", "-o", "y", "a.gz"], "more than once"),
            (["-o", "", "a.gz"], "empty output name"),
            (["-c", "-o", "x", "a.gz"], "-o cannot be combined with -c"),
            (["-t", "-o", "x", "a.gz"], "-o cannot be combined with -t"),
            (["-S", "", "a.gz"], "empty suffix"),
            (["a.gz", "-S"], "-S needs a suffix"),
            (["--suffix"], "--suffix needs a suffix"),
        ]
        before = self.files()
        for args, fragment in cases:
            with self.subTest(args=args):
                status, out, err = self.run_text(*args)
                self.assertEqual(status, 64)
                self.assertEqual(out, "")
                self.assert_one_error_line(err, fragment)
                self.assertEqual(self.files(), before)

    def test_help_lists_every_option_and_exit_status(self):
        status, out, err = self.run_text("--help")
        self.assertEqual((status, err), (0, ""))
        for option in ["-o", "--output", "-q", "--quiet", "-h", "--help", "-V", "--version", "--", "-c", "--stdout",
                       "-d", "--decompress", "-t", "--test", "-k", "--keep", "-f", "--force", "-S", "--suffix",
                       "-l", "--list", "-N", "--name", "-n", "--no-name", "-r", "--recursive", "--silent"]:
            self.assertRegex(out, r"(^|[\s,])" + re.escape(option) + r"([\s,]|$)", option)
        for code in ["0", "1", "2", "3", "4", "64"]:
            self.assertRegex(out, r"(?m)^\s+" + code + r"\s+\S", f"exit status {code}")
        self.assertEqual(self.run_text("-h")[1], out)

    def test_version(self):
        for flag in ["--version", "-V"]:
            self.assertEqual(self.run_text(flag), (0, "ungz 1.0.0\n", ""))

    def test_man_page_documents_every_option_of_help(self):
        with open(MAN_PAGE, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"]:
            self.assertRegex(page, r"(?m)^\.SH \"?" + section + r"\"?$")
        help_text = self.run_text("--help")[1]
        for option in set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", help_text)):
            self.assertIn(option, page)
        self.assertIn("UNGZ_PROGRESS_TEST_DELAY_MS", page)


class DocumentationTest(Sandbox):
    def test_help_and_man_page_document_members_warnings_and_statuses(self):
        help_text = self.run_ungz("--help")[1].decode()
        with open(MAN_PAGE, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        for text in [help_text, page]:
            for fragment in ["member", "trailing", "warning", ".ungz-", "terminal", "mode"]:
                self.assertIn(fragment, text)
        self.assertRegex(page, r"(?m)^\.B 4$")


class SeveralInputsTest(Sandbox):
    def test_goes_on_after_failures_and_exits_with_the_largest(self):
        first = self.make_gz("first.gz", sample(10_000, 7))
        self.write_input("bad.gz", corrupt_body(sample(10_000, 8)))
        self.make_gz("taken.gz", b"new")
        self.write_input("taken", b"old")
        last = self.make_gz("last.tgz", sample(10_000, 9))
        status, out, err = self.run_text("first.gz", "taken.gz", "bad.gz", "missing.gz", "last.tgz")
        self.assertEqual((status, out), (3, ""))
        lines = err.splitlines()
        self.assertEqual(len(lines), 3, err)
        self.assertIn("ungz: taken: output exists", lines[0])
        self.assertIn("ungz: bad.gz: ", lines[1])
        self.assertIn("ungz: missing.gz: cannot open", lines[2])
        self.assertEqual(self.read("first"), first)
        self.assertEqual(self.read("last.tar"), last)
        self.assertEqual(self.read("taken"), b"old")
        self.assertFalse(os.path.exists(self.path("bad")))

    def test_status_is_the_largest_not_the_last(self):
        self.write_input("text.gz", b"plain")
        self.make_gz("ok.gz", b"fine")
        self.make_gz("x.gz", b"x")
        self.write_input("x", b"there")
        status, _, err = self.run_text("text.gz", "x.gz", "ok.gz")
        self.assertEqual(status, 3)
        self.assertEqual(len(err.splitlines()), 2)
        self.assertEqual(self.read("ok"), b"fine")


# 8. A damaged input outranks a skipped name.
def failure_outranks_skipped_name(t):
    bad = bytearray(gz(b"x" * 100))
    bad[-8] ^= 1
    t.write("crc.gz", bytes(bad))
    t.write("README", b"text")
    status, _, err = t.run_ungz("crc.gz", "README")
    t.assertEqual(status, 3)
    t.assertEqual(len(err.splitlines()), 2)


def usage_wording(t):
    t.write("a.gz", gz(b"x"))
    for args, line in [(["-t", "-o", "x", "a.gz"], "-o cannot be combined with -t, which writes no output"),
                       (["a.gz", "-S"], "option -S needs a suffix; see 'ungz --help'")]:
        t.assertEqual(t.run_ungz(*args), (64, b"", "ungz: " + line + "\n"))


# 29.7 gunzip's and pigz's common spellings, and long options abbreviated as getopt_long allows.
def common_spellings(t):
    t.write("a.gz", gz(b"alpha\n") + b"junk")
    for args in (["-n"], ["--no-name"], ["--silent"], ["--std"], ["--decomp", "--st"], ["--to", "-q"], ["--quie"]):
        with t.subTest(args=args):
            status, out, err = t.run_ungz(*args, "-c", "a.gz")
            t.assertEqual(out, b"alpha\n")
            t.assertEqual(status, 4, err)
            t.assertEqual("warning" in err, "--silent" not in args and "-q" not in args and "--quie" not in args, err)
    for args, line in [(["--stdout=x", "a.gz"], "option --stdout takes no value, but was given 'x'; see 'ungz --help'"),
                       (["--s", "a.gz"], "option '--s' is ambiguous; it could be --stdout --silent --suffix"),
                       (["--t", "a.gz"], "option '--t' is ambiguous; it could be --to-stdout --threads --test"),
                       (["--thr"], "option --threads needs a number of threads; see 'ungz --help'")]:
        with t.subTest(args=args):
            t.assertEqual(t.run_ungz(*args), (64, b"", "ungz: " + line + "\n"))
    t.assertEqual(sorted(os.listdir(t.dir)), ["a.gz"])


USAGE_ROWS = [
    ("8 failure outranks a skipped name", None, failure_outranks_skipped_name),
    ("11 usage wording", None, usage_wording),
    ("29.7 common spellings", None, common_spellings),
]

UsageRowsTest = rows_test("UsageRowsTest", USAGE_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
