#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Signals: the partial output removed, complete outputs kept and named, the run ended by the signal.

Usage: test_signals.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import os
import random
import signal
import subprocess
import time

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


class InterruptTest(Sandbox):
    def test_interrupt_removes_the_partial_output(self):
        self.write_input("slow.bin.gz", gzip.compress(random.Random(12).randbytes(2_000_000), compresslevel=1))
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


class PausedInputSignalTest(Sandbox):
    def test_signals_leave_nothing_under_the_final_name(self):
        for number in [signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE]:
            with self.subTest(signal.Signals(number).name):
                proc, fifo, _, _ = self.start_paused()
                proc.send_signal(number)
                err = proc.communicate(timeout=60)[1].decode()
                fifo.release()
                self.assertEqual(proc.returncode, -number, err)
                self.assertIn("slow.gz: interrupted; no output was kept", err)
                self.assertEqual(self.files(), ["slow.gz"])
                os.remove(self.path("slow.gz"))

    def test_sigkill_leaves_only_a_visible_temporary(self):
        proc, fifo, _, temporary = self.start_paused()
        proc.kill()
        proc.communicate(timeout=60)
        fifo.release()
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertFalse(os.path.lexists(self.path("slow")))
        self.assertRegex(temporary, r"^\.slow\.ungz-\w{6}$")
        self.assertEqual(self.files(), [temporary, "slow.gz"])


# 5. A signal while the output is synced waits for the rename, and is then reported.
def signal_during_the_sync_is_held_and_reported(t):
    marker = t.path("syncing")
    mount = t.mount_fault_fs("--slow-fsync", "2", marker)
    data = sample(100_000, 5)
    t.write("a.gz", gz(data))
    proc = subprocess.Popen([UNGZ, "-o", mount + "/a", "a.gz"], cwd=t.dir, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not os.path.exists(marker):
        t.assertIsNone(proc.poll(), "ended before the sync")
        t.assertLess(time.monotonic(), deadline)
        time.sleep(0.01)
    proc.send_signal(signal.SIGINT)
    err = proc.communicate(timeout=60)[1].decode()
    t.assertEqual(proc.returncode, -signal.SIGINT)
    t.assertEqual(err, "ungz: mnt/a: interrupted after the output was complete; it was kept\n")
    t.assertEqual(t.read(mount + "/a"), data)
    t.assertEqual(os.listdir(t.path(mount)), ["a"])


# 29.3 A signal ignored when ungz started (nohup's SIGHUP, a script's background job's SIGINT
# and SIGQUIT) stays ignored: the run goes on and keeps its output.
def signals_ignored_at_the_start_stay_ignored(t):
    for number in [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]:
        with t.subTest(signal.Signals(number).name):
            def ignore(number=number):
                signal.signal(number, signal.SIG_IGN)

            proc, fifo, data, _ = t.start_paused(preexec_fn=ignore)
            proc.send_signal(number)
            time.sleep(0.2)
            t.assertIsNone(proc.poll(), "ended by a signal its caller ignored")
            fifo.release()
            err = proc.communicate(timeout=60)[1].decode()
            t.assertEqual((proc.returncode, err), (0, ""))
            t.assertEqual(t.read("slow"), data)
            os.remove(t.path("slow"))
            os.remove(t.path("slow.gz"))
    # Not ignored, the same signal still ends the run (the other rows show what is left).
    proc, fifo, _, _ = t.start_paused()
    proc.send_signal(signal.SIGHUP)
    proc.communicate(timeout=60)
    fifo.release()
    t.assertEqual(proc.returncode, -signal.SIGHUP)


# 29.4 SIGPIPE ignored by the caller (trap '' PIPE): a closed pipe is a write error, status 1.
def ignored_sigpipe_is_a_write_error(t):
    t.write("big.gz", gz(random.Random(14).randbytes(2_000_000), 1))
    # The status comes out through a file: POSIX sh has no PIPESTATUS.
    script = 'trap "" PIPE; { "$0" -c big.gz; echo $? > status; } | head -c 1000 > /dev/null'
    proc = subprocess.run(["sh", "-c", script, UNGZ], cwd=t.dir, stderr=subprocess.PIPE, timeout=60)
    t.assertEqual(proc.returncode, 0)
    t.assertEqual(t.read("status"), b"1\n")
    t.assertEqual(proc.stderr.decode(), "ungz: standard output: write failed: Broken pipe; the reader of the pipe "
                                        "has gone\n")
    # --help too reports the closed pipe rather than dying of it (the pipe is closed before it starts).
    reading, writing = os.pipe()
    os.close(reading)
    proc = subprocess.run([UNGZ, "--help"], stdout=writing, stderr=subprocess.PIPE, timeout=60,
                          preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    os.close(writing)
    t.assertEqual(proc.returncode, 1)
    t.assertIn("standard output: write failed: Broken pipe", proc.stderr.decode())


SIGNAL_ROWS = [
    ("5 signal during the sync", "fuse", signal_during_the_sync_is_held_and_reported),
    ("29.3 signals ignored at the start", None, signals_ignored_at_the_start_stay_ignored),
    ("29.4 SIGPIPE ignored: a write error", None, ignored_sigpipe_is_a_write_error),
]

SignalRowsTest = rows_test("SignalRowsTest", SIGNAL_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
