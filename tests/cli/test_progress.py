#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The progress line of ungz: watched in a real terminal inside tmux (skipped, with the reason,
where tmux is missing), and on a pseudo-terminal of a chosen width.

Usage: test_progress.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import sandbox
from sandbox import SLOW, Sandbox, rows_test

UNGZ = ""
MAN_PAGE = ""
BIG_SIZE = 20_000_000
PROGRESS = re.compile(r"(\d+)%.*MB/s")


class ProgressTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("tmux") is None:
            print("SKIP: tmux is not installed (./check installs it); the progress line in tmux was not tested",
                  file=sys.stderr)
            raise unittest.SkipTest("needs tmux")
        cls.tmp = tempfile.TemporaryDirectory(prefix="ungz-progress-")
        cls.dir = cls.tmp.name
        # Incompressible, so the .gz itself is about 20 MB, well past the 4 MiB threshold.
        cls.original = random.Random(11).randbytes(BIG_SIZE)
        cls.big = os.path.join(cls.dir, "big.bin.gz")
        with open(cls.big, "wb") as f:
            f.write(gzip.compress(cls.original, compresslevel=1))
        damaged = bytearray(gzip.compress(cls.original, compresslevel=1))
        damaged[-8] ^= 1  # CRC
        with open(os.path.join(cls.dir, "damaged.bin.gz"), "wb") as f:
            f.write(damaged)
        small = os.path.join(cls.dir, "small.bin.gz")
        with open(small, "wb") as f:
            f.write(gzip.compress(cls.original[: 1 << 20], compresslevel=1))
        cls.socket = os.path.join(cls.dir, "tmux.sock")
        cls.sessions = 0

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["tmux", "-S", cls.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        cls.tmp.cleanup()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30).stdout.decode(errors="replace")

    def in_terminal(self, command, delay_ms=0, width=120):
        """Runs a shell command in a width x 20 terminal; returns (status, every capture of the pane)."""
        type(self).sessions += 1
        name = f"s{self.sessions}"
        status_file = os.path.join(self.dir, name + ".status")
        script = (f"cd {shlex.quote(self.dir)}; export UNGZ_PROGRESS_TEST_DELAY_MS={delay_ms}; {command}; "
                  f"echo $? > {name}.tmp && mv {name}.tmp {shlex.quote(status_file)}; exec sleep 600")
        self.tmux("new-session", "-d", "-x", str(width), "-y", "20", "-s", name, "bash", "-c", script)
        captures = []
        deadline = time.monotonic() + 240
        while True:
            finished = os.path.exists(status_file)
            captures.append(self.tmux("capture-pane", "-p", "-J", "-t", name))
            if finished:
                break
            self.assertLess(time.monotonic(), deadline, "ungz did not finish")
            time.sleep(0.05)
        self.tmux("kill-session", "-t", name)
        with open(status_file) as f:
            return int(f.read()), captures

    def output(self, name):
        path = os.path.join(self.dir, name)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def test_bar_is_redrawn_in_place_while_reading(self):
        status, captures = self.in_terminal(f"{shlex.quote(UNGZ)} big.bin.gz", delay_ms=5)
        self.assertEqual(status, 0)
        self.assertEqual(self.output("big.bin"), self.original)
        percents = [int(m.group(1)) for c in captures for m in PROGRESS.finditer(c)]
        self.assertGreaterEqual(len({p for p in percents if p < 100}), 2, f"not redrawn while reading: {percents}")
        self.assertEqual(percents, sorted(percents), "progress went backwards")
        final = [line for line in captures[-1].splitlines() if line.strip()]
        self.assertEqual(len(final), 1, f"one line redrawn in place expected: {captures[-1]!r}")
        self.assertIn("big.bin.gz", final[0])
        self.assertIn("100%", final[0])
        self.assertIn("20.0 MB", final[0])
        self.assertLess(len(final[0]), 120)
        mid = next(c for c in captures if any(int(m.group(1)) < 100 for m in PROGRESS.finditer(c)))
        self.assertIn("left", mid)

    def test_narrow_terminal_shortens_the_name_and_keeps_the_figures(self):
        name = "a-rather-long-name-for-the-big-input.bin.gz"
        os.link(self.big, os.path.join(self.dir, name))
        try:
            status, captures = self.in_terminal(f"{shlex.quote(UNGZ)} {name}", delay_ms=2, width=40)
        finally:
            os.remove(os.path.join(self.dir, name))
        self.assertEqual(status, 0)
        self.assertEqual(self.output(name[:-3]), self.original)
        final = [line for line in captures[-1].splitlines() if line.strip()]
        self.assertEqual(len(final), 1, captures[-1])
        self.assertLess(len(final[0]), 40)
        self.assertRegex(final[0], r"^\.\.\.[-\w.]*input\.bin\.gz  100%  20\.0 MB out")
        mid = [line for c in captures for line in c.splitlines() if PROGRESS.search(line) or "% " in line]
        self.assertTrue(any("input.bin.gz" in line and "%" in line for line in mid), mid)

    def test_figures_are_of_the_decoded_bytes(self):
        # 5 MB of noise and 50 MB of zeros: the input is 5 MB, the output 55 MB.
        packed = gzip.compress(self.original[:5_000_000] + bytes(50_000_000), compresslevel=1)
        with open(os.path.join(self.dir, "grows.gz"), "wb") as f:
            f.write(packed)
        status, captures = self.in_terminal(f"{shlex.quote(UNGZ)} grows.gz", delay_ms=20)
        self.assertEqual(status, 0)
        self.assertEqual(len(self.output("grows")), 55_000_000)
        final = [line for line in captures[-1].splitlines() if line.strip()]
        self.assertEqual(len(final), 1, captures[-1])
        self.assertIn("100%  55.0 MB out", final[0])

    def test_pipe_shows_bytes_and_rate_only(self):
        # A filter draws only when asked to.
        status, captures = self.in_terminal(f"cat big.bin.gz | {shlex.quote(UNGZ)} --progress -o piped -", delay_ms=2)
        self.assertEqual(status, 0)
        self.assertEqual(self.output("piped"), self.original)
        final = [line for line in captures[-1].splitlines() if line.strip()]
        self.assertEqual(len(final), 1, captures[-1])
        self.assertIn("MB/s", final[0])
        self.assertNotIn("%", final[0])
        self.assertIn("standard input", final[0])

    def test_nothing_without_a_reason_to_show_it(self):
        cases = [
            ("quiet", f"{shlex.quote(UNGZ)} --quiet big.bin.gz", "big.bin"),
            ("small input", f"{shlex.quote(UNGZ)} small.bin.gz", "small.bin"),
        ]
        for label, command, output in cases:
            with self.subTest(label):
                status, captures = self.in_terminal(command)
                self.assertEqual(status, 0)
                self.output(output)
                self.assertTrue(all(c.strip() == "" for c in captures), captures[-1])

    def test_stderr_to_a_file_holds_only_errors(self):
        status, captures = self.in_terminal(f"{shlex.quote(UNGZ)} big.bin.gz damaged.bin.gz 2>err.txt")
        self.assertEqual(status, 3)
        self.assertEqual(self.output("big.bin"), self.original)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "damaged.bin")))
        with open(os.path.join(self.dir, "err.txt"), "rb") as f:
            err = f.read()
        self.assertRegex(err, rb"\Aungz: damaged.bin.gz: CRC-32 mismatch[^\r\n\x1b]*\n\Z")
        self.assertTrue(all(c.strip() == "" for c in captures), captures[-1])

    def test_failure_clears_the_bar_for_the_error_line(self):
        status, captures = self.in_terminal(f"{shlex.quote(UNGZ)} damaged.bin.gz")
        self.assertEqual(status, 3)
        final = [line for line in captures[-1].splitlines() if line.strip()]
        self.assertEqual(len(final), 1, captures[-1])
        self.assertTrue(final[0].startswith("ungz: damaged.bin.gz: CRC-32 mismatch"), final[0])


# The progress line only for named files in the terminal's foreground, unless asked for.
def progress_only_in_the_foreground_for_named_files(t):
    t.big_input("big.gz")
    status, seen = t.in_pty(["big.gz"], "/dev/null", background=True, env=SLOW)
    t.assertEqual((status, seen), (0, b""), "drawn by a background job")
    os.remove(t.path("big"))
    for args, drawn in [([], False), (["--progress"], True)]:
        status, seen = t.in_pty(args, t.path("big.gz"), env=SLOW)
        t.assertEqual(status, 0)
        t.assertEqual(b"MB/s" in seen, drawn, (args, seen[-200:]))


# 29.9 An 80-column terminal, the usual size, shows the bar beside a short name.
def bar_on_an_80_column_terminal(t):
    t.big_input("big.gz")
    status, seen = t.in_pty(["big.gz"], "/dev/null", columns=80, env=SLOW)
    t.assertEqual(status, 0)
    lines = [piece for piece in seen.decode().replace("\033[K", "").split("\r") if "MB/s" in piece]
    t.assertTrue(lines, seen[-300:])
    t.assertTrue(any("[" in line and "#" in line for line in lines), lines[-3:])
    t.assertTrue(all(len(line.rstrip("\n")) < 80 for line in lines), max(lines, key=len))


PROGRESS_ROWS = [
    ("10 progress where it helps", None, progress_only_in_the_foreground_for_named_files),
    ("29.9 the bar on 80 columns", None, bar_on_an_80_column_terminal),
]

ProgressRowsTest = rows_test("ProgressRowsTest", PROGRESS_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
