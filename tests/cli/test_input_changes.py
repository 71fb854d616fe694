#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An input file cut while ungz decodes it on threads, which read it through a mapping.

The pages past the file's new end are gone from the mapping; reading one must not kill the tool
without a word and leave its temporary: the run ends as a signal ends it, with its message, its
partial output removed, and by that signal (SIGBUS).

Usage: test_input_changes.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import os
import signal
import subprocess
import time
import zlib

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


def mapped(pid, path):
    """Whether process pid maps path."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return any(line.rstrip("\n").endswith(" " + path) for line in maps)
    except OSError:
        return False


def opened(pid, path):
    """Whether process pid has path open."""
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}") == path:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


class CutWhileDecoded(Sandbox):

    @classmethod
    def setUpClass(cls):
        compressor = zlib.compressobj(1, zlib.DEFLATED, 31)
        cls.member = compressor.compress(sample(48 << 20, 44)) + compressor.flush()

    def cut_while_decoded(self, threads, mode):
        """A run whose input is cut to 1 MB once the tool has mapped it (one thread: opened it); None
        if it had finished first."""
        reading = opened if threads == "1" else mapped
        self.write("in.gz", self.member)
        path = os.path.realpath(self.path("in.gz"))
        arguments = {"-o": ["-o", "out"], "-c": ["-c"], "-t": ["-t"]}[mode]
        with open(self.path("stdout"), "wb") as stdout:
            proc = subprocess.Popen([UNGZ, "-p", threads, *arguments, "in.gz"], cwd=self.dir, stdout=stdout,
                                    stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while proc.poll() is None and not reading(proc.pid, path) and time.monotonic() < deadline:
                time.sleep(0.0005)
            os.truncate(path, 1_000_000)
            err = proc.communicate(timeout=120)[1].decode()
        if proc.returncode == 0:
            return None
        return proc.returncode, err, sorted(set(self.files()) - {"stdout"})

    def cut_until_met(self, threads, mode):
        for _ in range(5):  # a run may finish before the cut: then once more
            outcome = self.cut_while_decoded(threads, mode)
            if outcome is not None:
                return outcome
        self.fail("every run finished before its input was cut")

    def test_cut_while_decoded_on_threads(self):
        if missing("native"):
            self.skipTest(missing("native") + ": an emulator maps the input its own way")
        for threads in ("4", "15"):
            for mode in ("-o", "-c", "-t"):
                with self.subTest(threads=threads, mode=mode):
                    message = "interrupted; no output was kept" if mode == "-o" else "interrupted"
                    self.assertEqual(self.cut_until_met(threads, mode),
                                     (-signal.SIGBUS, f"ungz: in.gz: {message}\n", ["in.gz"]))

    def test_one_thread_reads_what_is_left(self):
        # The loop of one thread reads the file: a cut is the end of its input.
        self.assertEqual(self.cut_until_met("1", "-o"), (3, "ungz: in.gz: truncated: the input ends inside the member "
                                                            "at offset 0; get a complete copy\n", ["in.gz"]))


if __name__ == "__main__":
    sandbox.main(globals())
