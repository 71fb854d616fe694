#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Standard input, output and error: filters, -c, -o -, terminals refused, closed pipes and streams,
errors at close.

Usage: test_streams.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import os
import random
import signal
import subprocess
import sys
import threading

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


ALPHA = sample(70_000, 1)
BETA = sample(5_000, 2)
GAMMA = b""
MEMBERS = gz(ALPHA) + gz(BETA, 1) + gz(GAMMA) + gz(ALPHA, 9)
JOINED = ALPHA + BETA + GAMMA + ALPHA


STREAM_CASES = [
    Case("-c", ["-c", "m.gz"], {"m.gz": MEMBERS}, 0, stdout=JOINED, absent=["m"]),
    Case("--stdout, several inputs concatenated", ["--stdout", "a.gz", "b.gz"], {"a.gz": gz(ALPHA), "b.gz": gz(BETA)},
         0, stdout=ALPHA + BETA, absent=["a", "b"]),
    Case("no file: standard input to standard output", [], {}, 0, stdin=MEMBERS, stdout=JOINED),
    Case("- : standard input to standard output", ["-"], {}, 0, stdin=gz(BETA), stdout=BETA),
    Case("-o - is standard output", ["-o", "-", "a.gz"], {"a.gz": gz(BETA)}, 0, stdout=BETA, absent=["a"]),
    Case("-o names a file for standard input", ["-o", "named", "-"], {}, 0, stdin=gz(BETA), outputs={"named": BETA}),
    Case("write failure on standard output", ["-c", "m.gz"], {"m.gz": MEMBERS}, 1, stdout=None,
         errors=["standard output: write failed: No space left on device"]),
]


class StreamCasesTest(Sandbox):
    def test_every_case(self):
        run_cases(self, STREAM_CASES)


class TerminalTest(Sandbox):
    """Standard input or output on a terminal: refused without -f."""

    def test_refusals_and_force(self):
        self.write("a.gz", gz(b"hello\n"))
        status, err, _ = self.run_on_terminal([], stdin_tty=True, stdout_tty=False)
        self.assertEqual(status, 64)
        self.assertIn("standard input is a terminal", err)
        status, err, seen = self.run_on_terminal(["-c", "a.gz"], stdin_tty=False, stdout_tty=True)
        self.assertEqual((status, seen), (64, b""))
        self.assertIn("standard output is a terminal", err)
        status, err, seen = self.run_on_terminal(["-cf", "a.gz"], stdin_tty=False, stdout_tty=True)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(b"hello", seen)
        # A file output or a test does not care where standard output goes.
        status, err, _ = self.run_on_terminal(["-t", "a.gz"], stdin_tty=False, stdout_tty=True)
        self.assertEqual((status, err), (0, ""))


class ClosedPipeTest(Sandbox):
    def test_c_into_a_closed_pipe_ends_quietly_or_by_the_callers_choice(self):
        self.write("big.gz", gz(random.Random(13).randbytes(2_000_000), 1))
        for inherit_ignored in [False, True]:
            with self.subTest(sigpipe_ignored_by_parent=inherit_ignored):
                proc = subprocess.Popen([UNGZ, "-c", "big.gz"], cwd=self.dir, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, restore_signals=not inherit_ignored)
                proc.stdout.read(1000)
                proc.stdout.close()
                err = proc.stderr.read().decode()
                proc.stderr.close()
                proc.wait(timeout=60)
                if inherit_ignored:
                    # Ignored by the caller, SIGPIPE stays ignored: the write fails, and says so.
                    self.assertEqual(err, "ungz: standard output: write failed: Broken pipe; the reader of the pipe "
                                          "has gone\n")
                    self.assertEqual(proc.returncode, 1)
                else:
                    self.assertEqual(err, "")
                    self.assertEqual(proc.returncode, -signal.SIGPIPE)
                self.assertEqual(self.files(), ["big.gz"])


# 2. A warning with standard error closed goes nowhere, not into the output.
def closed_stderr_keeps_warnings_out_of_the_output(t):
    data = sample(5000, 2)
    # From standard input, the output is the first file opened: it would take descriptor 2.
    status, _, _ = t.run_ungz("-o", "g", "-", stdin=gz(data) + b"junk", shell_suffix="2>&-")
    t.assertEqual(status, 4)
    t.assertEqual(t.read("g"), data)


# 9. Standard output is checked to the end: its close can fail too.
def standard_output_errors_are_reported(t):
    for args in (["--help"], ["-V"]):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([UNGZ, *args], stdout=full, stderr=subprocess.PIPE)
        t.assertEqual(proc.returncode, 1, args)
        t.assertIn("ungz: standard output: write failed: No space left on device", proc.stderr.decode())
        t.assertEqual(t.run_ungz(*args, shell_suffix=">&-"), (1, b"", "ungz: standard output: is closed; nothing can "
                                                                       "be shown there\n"))
    if missing("fuse"):
        print("SKIP part: an error at close needs FUSE; only /dev/full was tested", file=sys.stderr)
        return
    mount = t.mount_fault_fs("--fail", "flush=EIO")
    t.write("a.gz", gz(b"hello"))
    out = os.open(t.path(mount + "/out"), os.O_WRONLY | os.O_CREAT, 0o644)
    proc = subprocess.run([UNGZ, "-c", "a.gz"], cwd=t.dir, stdout=out, stderr=subprocess.PIPE)
    try:
        os.close(out)
    except OSError:
        pass
    t.assertEqual(proc.returncode, 1)
    t.assertIn("ungz: standard output: write failed: Input/output error; check the device", proc.stderr.decode())


def outputs_are_named_before_standard_output(t):
    # A pipe closed early ends ungz at once, by SIGPIPE: the waiting output must have its name by then.
    t.write("a.gz", gz(b"first"))
    packed = gzip.compress(random.Random(3).randbytes(3_000_000), compresslevel=1)
    proc = subprocess.Popen([UNGZ, "a.gz", "-"], cwd=t.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        try:
            proc.stdin.write(packed)
            proc.stdin.close()
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    proc.stdout.read(1000)
    proc.stdout.close()
    t.assertEqual(proc.wait(timeout=60), -signal.SIGPIPE)
    feeder.join(30)
    t.assertEqual(t.read("a"), b"first")
    t.assertEqual(sorted(os.listdir(t.dir)), ["a", "a.gz"])


def compression_asked_of_a_decoder(t):
    os.mkdir(t.path("d"))
    t.write("d/f", b"data")
    proc = subprocess.run(["tar", "-I", UNGZ, "-cf", "x.tgz", "d"], cwd=t.dir, stderr=subprocess.PIPE)
    t.assertNotEqual(proc.returncode, 0)
    t.assertIn("ungz: standard input: not in gzip format; ungz only decodes", proc.stderr.decode())


STREAM_ROWS = [
    ("2 closed standard error", None, closed_stderr_keeps_warnings_out_of_the_output),
    ("9 standard output checked", None, standard_output_errors_are_reported),
    ("12 outputs named before standard output", None, outputs_are_named_before_standard_output),
    ("11 compression asked of a decoder", "tar", compression_asked_of_a_decoder),
]

StreamRowsTest = rows_test("StreamRowsTest", STREAM_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
