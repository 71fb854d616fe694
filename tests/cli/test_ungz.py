#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Behaviour of the ungz tool: outputs, exit statuses and its one-line messages.

Usage: test_ungz.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

from cli_support import ScratchDirectory, sample

UNGZ = ""
MAN_PAGE = ""


class CliTest(ScratchDirectory):
    PREFIX = "ungz-cli-"

    def setUp(self):
        super().setUp()
        self.inputs = {}  # name -> bytes, checked unchanged after every run

    def write(self, name, data):
        super().write(name, data)
        self.inputs[name] = data

    def make_gz(self, name, data):
        self.write(name, gzip.compress(data))
        return data

    def run_ungz(self, *args, stdin=None):
        proc = subprocess.run([UNGZ, *args], cwd=self.dir, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        for name, data in self.inputs.items():
            self.assertTrue(os.path.exists(self.path(name)), f"input {name} was deleted")
            self.assertEqual(self.read(name), data, f"input {name} was changed")
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def assert_one_error_line(self, stderr, *fragments):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, f"expected one line on stderr, got {stderr!r}")
        self.assertTrue(lines[0].startswith("ungz: "), lines[0])
        self.assertTrue(stderr.endswith("\n"))
        for fragment in fragments:
            self.assertIn(fragment, lines[0])

    def files(self):
        return sorted(os.listdir(self.dir))


class DecodeTest(CliTest):
    def test_decodes_beside_the_input(self):
        # Several input fills and several window flushes.
        original = self.make_gz("notes.txt.gz", sample(300_000, 1))
        os.chmod(self.path("notes.txt.gz"), 0o600)
        self.assertEqual(self.run_ungz("notes.txt.gz"), (0, "", ""))
        self.assertEqual(self.read("notes.txt"), original)
        self.assertEqual(os.stat(self.path("notes.txt")).st_mode & 0o777, 0o600)

    def test_output_takes_the_mode_and_time_of_the_input(self):
        original = self.make_gz("notes.txt.gz", sample(3000, 1))
        for mode, mtime in [(0o640, 1_000_000_000.5), (0o755, 1_234_567_890.0), (0o400, 86_400.0)]:
            with self.subTest(mode=oct(mode)):
                os.chmod(self.path("notes.txt.gz"), mode)
                os.utime(self.path("notes.txt.gz"), (mtime, mtime))
                self.assertEqual(self.run_ungz("notes.txt.gz"), (0, "", ""))
                info = os.stat(self.path("notes.txt"))
                self.assertEqual((info.st_mode & 0o777, info.st_mtime), (mode, mtime))
                self.assertEqual(self.read("notes.txt"), original)
                os.remove(self.path("notes.txt"))

    def test_tgz_becomes_tar(self):
        original = self.make_gz("backup.tgz", sample(5000, 2))
        self.assertEqual(self.run_ungz("backup.tgz"), (0, "", ""))
        self.assertEqual(self.read("backup.tar"), original)
        self.assertEqual(self.files(), ["backup.tar", "backup.tgz"])

    def test_output_option_forms(self):
        original = self.make_gz("data", sample(20_000, 3))  # no suffix needed with -o
        for args, output in [(["-o", "a.out"], "a.out"), (["-ob.out"], "b.out"), (["--output", "c.out"], "c.out"),
                             (["--output=d.out"], "d.out"), (["-qo", "e.out"], "e.out")]:
            with self.subTest(args=args):
                self.assertEqual(self.run_ungz(*args, "data"), (0, "", ""))
                self.assertEqual(self.read(output), original)

    def test_standard_input_with_output_option(self):
        original = sample(100_000, 4)
        self.assertEqual(self.run_ungz("-o", "piped", "-", stdin=gzip.compress(original)), (0, "", ""))
        self.assertEqual(self.read("piped"), original)

    def test_empty_member_and_a_file_named_like_an_option(self):
        self.make_gz("-dash.gz", b"")
        self.assertEqual(self.run_ungz("--", "-dash.gz"), (0, "", ""))
        self.assertEqual(self.read("-dash"), b"")


class UsageTest(CliTest):
    def test_usage_errors_exit_64_and_decode_nothing(self):
        self.make_gz("a.gz", b"alpha")
        self.make_gz("b.gz", b"beta")
        self.write("plain.txt", b"not named .gz")
        os.mkdir(self.path("sub"))
        self.make_gz("sub/.gz", b"hidden")
        cases = [
            (["-x", "a.gz"], "unknown option '-x'"),
            (["--bogus", "a.gz"], "unknown option '--bogus'"),
            (["--quiet=yes", "a.gz"], "unknown option '--quiet=yes'"),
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
                status, out, err = self.run_ungz(*args)
                self.assertEqual(status, 64)
                self.assertEqual(out, "")
                self.assert_one_error_line(err, fragment)
                self.assertEqual(self.files(), before)

    def test_help_lists_every_option_and_exit_status(self):
        status, out, err = self.run_ungz("--help")
        self.assertEqual((status, err), (0, ""))
        for option in ["-o", "--output", "-q", "--quiet", "-h", "--help", "-V", "--version", "--", "-c", "--stdout",
                       "-d", "--decompress", "-t", "--test", "-k", "--keep", "-f", "--force", "-S", "--suffix"]:
            self.assertRegex(out, r"(^|[\s,])" + re.escape(option) + r"([\s,]|$)", option)
        for code in ["0", "1", "2", "3", "4", "64"]:
            self.assertRegex(out, r"(?m)^\s+" + code + r"\s+\S", f"exit status {code}")
        self.assertEqual(self.run_ungz("-h")[1], out)

    def test_version(self):
        for flag in ["--version", "-V"]:
            self.assertEqual(self.run_ungz(flag), (0, "ungz 1.0.0\n", ""))

    def test_man_page_documents_every_option_of_help(self):
        with open(MAN_PAGE, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"]:
            self.assertRegex(page, r"(?m)^\.SH \"?" + section + r"\"?$")
        help_text = self.run_ungz("--help")[1]
        for option in set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", help_text)):
            self.assertIn(option, page)
        self.assertIn("UNGZ_PROGRESS_TEST_DELAY_MS", page)


class OutputFailureTest(CliTest):
    def test_existing_output_is_left_untouched(self):
        self.make_gz("notes.txt.gz", sample(50_000, 5))
        self.write("notes.txt", b"precious")
        status, out, err = self.run_ungz("notes.txt.gz")
        self.assertEqual((status, out), (1, ""))
        self.assert_one_error_line(err, "ungz: notes.txt: output exists; remove it, choose another name with -o, or "
                                        "replace it with -f")
        self.assertEqual(self.read("notes.txt"), b"precious")

    def test_dangling_link_counts_as_existing(self):
        self.make_gz("a.gz", b"alpha")
        os.symlink("nowhere", self.path("a"))
        status, _, err = self.run_ungz("a.gz")
        self.assertEqual(status, 1)
        self.assert_one_error_line(err, "a: output exists")
        self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_missing_directory(self):
        self.make_gz("a.gz", b"alpha")
        status, _, err = self.run_ungz("-o", "no/such/dir/a", "a.gz")
        self.assertEqual(status, 1)
        self.assert_one_error_line(err, "no/such/dir/a: cannot create the output", "no such directory")


def corrupt_body(data):
    gz = bytearray(gzip.compress(data))
    for at in range(20, len(gz) - 8, 97):
        gz[at] ^= 0x5A
    return bytes(gz)


def flipped(data, index, mask):
    changed = bytearray(data)
    changed[index] ^= mask
    return bytes(changed)


def bad_crc(data):
    gz = bytearray(gzip.compress(data))
    gz[-8] ^= 1
    return bytes(gz)


def bad_length(data):
    gz = bytearray(gzip.compress(data))
    gz[-4] ^= 1
    return bytes(gz)


class DataFailureTest(CliTest):
    def test_bad_inputs_exit_3_and_leave_no_output(self):
        data = sample(200_000, 6)
        cases = [
            ("corrupt.gz", flipped(gzip.compress(data), 10, 0x06), "corrupt data"),
            ("crc.gz", bad_crc(data), "CRC-32 mismatch"),
            ("length.gz", bad_length(data), "length mismatch"),
            ("truncated.gz", gzip.compress(data)[:-5000], "truncated: the input ends inside the member at offset 0"),
            ("no-trailer.gz", gzip.compress(data)[:-8], "truncated"),
            ("text.gz", b"hello, this is plain text\n" * 100, "not in gzip format"),
            ("one-byte.gz", b"\x1f", "not in gzip format"),
            ("empty.gz", b"", "input is empty"),
        ]
        for name, content, fragment in cases:
            with self.subTest(name=name):
                self.write(name, content)
                status, out, err = self.run_ungz(name)
                self.assertEqual((status, out), (3, ""))
                self.assert_one_error_line(err, name + ": " + fragment)
                self.assertFalse(os.path.lexists(self.path(name[:-3])), "a failed output was left behind")

    def test_input_that_cannot_be_opened(self):
        os.mkdir(self.path("folder.gz"))
        for name, fragment in [("missing.gz", "cannot open"), ("folder.gz", "is a directory")]:
            with self.subTest(name=name):
                status, _, err = self.run_ungz(name)
                self.assertEqual(status, 2)
                self.assert_one_error_line(err, name + ": " + fragment)
                self.assertFalse(os.path.lexists(self.path(name[:-3])))

    def test_bad_standard_input_is_named(self):
        status, _, err = self.run_ungz("-o", "out", "-", stdin=b"plain")
        self.assertEqual(status, 3)
        self.assert_one_error_line(err, "standard input: not in gzip format")
        self.assertFalse(os.path.exists(self.path("out")))


class SeveralInputsTest(CliTest):
    def test_goes_on_after_failures_and_exits_with_the_largest(self):
        first = self.make_gz("first.gz", sample(10_000, 7))
        self.write("bad.gz", corrupt_body(sample(10_000, 8)))
        self.make_gz("taken.gz", b"new")
        self.write("taken", b"old")
        last = self.make_gz("last.tgz", sample(10_000, 9))
        status, out, err = self.run_ungz("first.gz", "taken.gz", "bad.gz", "missing.gz", "last.tgz")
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
        self.write("text.gz", b"plain")
        self.make_gz("ok.gz", b"fine")
        self.make_gz("x.gz", b"x")
        self.write("x", b"there")
        status, _, err = self.run_ungz("text.gz", "x.gz", "ok.gz")
        self.assertEqual(status, 3)
        self.assertEqual(len(err.splitlines()), 2)
        self.assertEqual(self.read("ok"), b"fine")


class ThreadsTest(CliTest):
    @classmethod
    def setUpClass(cls):
        cls.noise = random.Random(5).randbytes(5_000_000)
        cls.text = gzip.compress(sample(20_000_000, 7))

    def test_threads_give_what_one_thread_gives(self):
        # Members of 4 MiB and more compressed go through the threads; what those leave to one
        # thread (stored data, all after a member of one chunk, a damaged member) is read from
        # the file at its offset. Outputs, statuses and messages are those of -p 1.
        noise, text = self.noise, self.text
        self.assertGreater(len(text), 4 << 20)
        cases = [
            ("stored.gz", gzip.compress(noise) + b"xyz"),
            ("after-small.gz", text + gzip.compress(b"tail\n") + gzip.compress(noise) + b"\x1f"),
            ("damaged.gz", flipped(text, len(text) * 3 // 4, 0x24)),
            ("zeros-after.gz", text + bytes(600)),
        ]
        for name, content in cases:
            with self.subTest(name=name):
                self.write(name, content)
                runs = []
                for threads in ("1", "4"):
                    output = name + ".p" + threads
                    status, out, err = self.run_ungz("-v", "-p", threads, "-o", output, name)
                    # A digest: a failure message that showed megabytes would take minutes.
                    kept = hashlib.sha256(self.read(output)).hexdigest() if os.path.exists(self.path(output)) else None
                    runs.append((status, out, err.replace(output, "OUTPUT"), kept))
                self.assertEqual(runs[0], runs[1])

    def test_default_threads_follow_the_processors_allowed(self):
        # With fewer than four processors to run on, the default is one thread, which starts no
        # other; told -p 4, or given four, the same file is decoded on threads.
        if shutil.which("strace") is None or not hasattr(os, "sched_setaffinity"):
            self.skipTest("needs strace and sched_setaffinity")
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 4:
            self.skipTest("needs four processors")
        self.write("big.gz", self.text + gzip.compress(self.noise, compresslevel=0))
        self.assertGreaterEqual(len(self.inputs["big.gz"]), 8 << 20)

        def clones(cpus, options):
            proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", "trace", UNGZ,
                                   "-c", *options, "big.gz"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=120,
                                  preexec_fn=lambda: os.sched_setaffinity(0, cpus))
            if proc.returncode != 0 and b"ptrace" in proc.stderr:
                self.skipTest("strace cannot trace here")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            trace = self.read("trace").decode()
            return len(re.findall(r"^\d+ +clone3?\(", trace, re.MULTILINE)), trace[-300:]

        # -p 1 starts no thread of the tool's own: the clones it shows are an emulator's (qemu-i386
        # starts one of its own), none when the tool runs natively.
        baseline, _ = clones(allowed[:4], ["-p", "1"])
        cases = [(allowed[:2], [], False), (allowed[:3], [], False), (allowed[:2], ["-p", "4"], True),
                 (allowed[:4], [], True)]
        for cpus, options, threaded in cases:
            with self.subTest(cpus=len(cpus), options=options):
                count, tail = clones(cpus, options)
                self.assertEqual(count > baseline, threaded, tail)


class InterruptTest(CliTest):
    def test_interrupt_removes_the_partial_output(self):
        self.write("slow.bin.gz", gzip.compress(random.Random(12).randbytes(2_000_000), compresslevel=1))
        env = dict(os.environ, UNGZ_PROGRESS_TEST_DELAY_MS="20")
        proc = subprocess.Popen([UNGZ, "slow.bin.gz"], cwd=self.dir, env=env, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not any(name.startswith(".slow.bin.ungz-") for name in self.files()):
            self.assertIsNone(proc.poll(), "finished before it could be interrupted")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        err = proc.communicate(timeout=60)[1].decode()
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assert_one_error_line(err, "slow.bin.gz: interrupted")
        self.assertEqual(self.files(), ["slow.bin.gz"], "the output or its temporary was left behind")
        self.assertEqual(self.read("slow.bin.gz"), self.inputs["slow.bin.gz"])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    UNGZ = os.path.abspath(sys.argv[1])
    MAN_PAGE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
