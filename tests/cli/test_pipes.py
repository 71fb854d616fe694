#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz on threads reading standard input from a pipe or FIFO, against ungz -p 1 on the same bytes.

Cut, damaged and padded members, a writer that stalls or closes its end early, an empty pipe,
signals while the pipe stalls, and memory: whatever the threads, the statuses, messages, bytes and
files on disk are those of -p 1, and peak memory stays within 16 MiB a thread and 64 MiB.

Usage: test_pipes.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import hashlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import zlib

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""




# Runs the tool with standard input from a pipe that cat fills from a file, and says the tool's
# status and peak resident size (KiB): a fresh interpreter, since a child's peak counts from what
# it was forked with.
PEAK_FROM_PIPE = """
import os, subprocess, sys
feeder = subprocess.Popen(["cat", sys.argv[1]], stdout=subprocess.PIPE)
pid = os.fork()
if pid == 0:
    os.dup2(feeder.stdout.fileno(), 0)
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execv(sys.argv[2], sys.argv[2:])
feeder.stdout.close()
_, status, usage = os.wait4(pid, 0)
feeder.wait()
print(status, usage.ru_maxrss, file=sys.stderr)
"""


class PipeCase(Sandbox):

    def from_pipe(self, name, *args, env=None):
        """(status, stderr, digest of stdout, its length, files left) with name's bytes piped in."""
        feeder = subprocess.Popen(["cat", name], cwd=self.dir, stdout=subprocess.PIPE)
        proc = subprocess.run([UNGZ, *args], cwd=self.dir, stdin=feeder.stdout, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, env=env)
        feeder.stdout.close()
        feeder.wait()
        out = proc.stdout
        if os.path.exists(self.path("out")):
            out = self.read("out")
            os.unlink(self.path("out"))
        # A digest: a failure message that showed megabytes would take minutes.
        return proc.returncode, proc.stderr.decode(), hashlib.sha256(out).hexdigest(), len(out), sorted(
            os.listdir(self.dir))

    def outcome(self, name, threads, mode, env=None):
        output = ["-o", "out"] if mode == "-o" else [mode]
        return self.from_pipe(name, "-v", "-p", threads, *output, "-", env=env)

    def assert_as_one_thread(self, name, threads=("2", "15"), modes=("-t", "-c", "-o")):
        for mode in modes:
            expected = self.outcome(name, "1", mode)
            for count in threads:
                with self.subTest(name=name, mode=mode, threads=count):
                    self.assertEqual(self.outcome(name, count, mode), expected)
        return expected

    def peak(self, name, *args):
        """(status, peak resident KiB) of the tool reading name through a pipe."""
        launcher = subprocess.run([sys.executable, "-c", PEAK_FROM_PIPE, name, UNGZ, *args], cwd=self.dir,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, check=True)
        status, peak = map(int, launcher.stderr.split())
        return status, peak


class PipeTest(PipeCase):
    """What a pipe delivers is decoded as -p 1 decodes it, on threads where it is large."""

    @classmethod
    def setUpClass(cls):
        cls.text = sample(36 << 20, 41)
        cls.member = deflate_member(cls.text)
        cls.second = deflate_member(sample(30 << 20, 42), 4)

    def test_members_and_what_follows_them(self):
        self.assertGreater(len(self.member), 9 << 20, "the threads start from 8 MiB of input")
        small = deflate_member(b"a small member\n")
        cases = {
            "whole.gz": self.member,
            "two.gz": self.member + self.second,
            "small-between.gz": self.member + small + self.second,
            "zeros.gz": self.member + bytes(3 << 20),
            "garbage.gz": self.member + b"\x00\x00not gzip",
            "magic.gz": self.member + b"\x1f",
            "bad-header.gz": self.member + b"\x1f\x8b\x07" + bytes(20),
        }
        for name, data in cases.items():
            self.write(name, data)
            self.assert_as_one_thread(name)
            os.unlink(self.path(name))

    def test_cut_and_damaged(self):
        cuts = (9 << 20, len(self.member) // 2, len(self.member) - 700, len(self.member) - 9,
                len(self.member) + (5 << 20))
        both = self.member + self.second
        for cut in cuts:
            self.write("cut.gz", both[:cut])
            self.assertEqual(self.assert_as_one_thread("cut.gz")[0], 3)
        for at in (12 << 20, len(self.member) - 40, len(self.member) - 6, len(self.member) + (6 << 20)):
            damaged = bytearray(both)
            damaged[at] ^= 0x5A
            self.write("damaged.gz", bytes(damaged))
            self.assertEqual(self.assert_as_one_thread("damaged.gz", modes=("-t", "-c"))[0], 3)

    def test_small_empty_and_not_gzip(self):
        self.write("empty.gz", b"")
        self.write("small.gz", deflate_member(self.text[:1 << 20]))
        self.write("text.gz", self.text[:12 << 20])
        for name in ("empty.gz", "small.gz", "text.gz"):
            self.assert_as_one_thread(name, threads=("15",))

    def test_without_a_spool_on_one_thread(self):
        # A TMPDIR where no spool can be made: one thread, as without threads.
        self.write("whole.gz", self.member)
        expected = self.outcome("whole.gz", "1", "-c")
        self.assertEqual(expected[0], 0)
        env = dict(os.environ, TMPDIR=self.path("absent"))
        self.assertEqual(self.outcome("whole.gz", "15", "-c", env=env), expected)

    def test_peak_memory_is_bounded(self):
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's own memory is not the tool's")
        self.write("two.gz", self.member + self.second)
        self.write("stored.gz", deflate_member(os.urandom(40 << 20), 1))
        for name in ("two.gz", "stored.gz"):
            for threads in (2, 4, 15):
                with self.subTest(name=name, threads=threads):
                    status, peak = self.peak(name, "-c", "-p", str(threads))
                    self.assertEqual(status, 0)
                    self.assertLessEqual(peak << 10, (16 * threads + 64) << 20, f"{peak >> 10} MiB")

    def test_threads_under_a_cap_just_past_a_power_of_two(self):
        # The spool reserves what the cap leaves past the threads' room, not the largest power of
        # two the cap takes: with that, caps a little past one left the threads none.
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's shadow memory does not fit under a cap")
        if missing("native"):
            self.skipTest(missing("native") + ", which reserves the guest's whole address space under the cap")
        self.write("whole.gz", self.member)
        expected = self.outcome("whole.gz", "1", "-c")
        for megabytes in (600, 1100, 2100):
            def cap(megabytes=megabytes):
                resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            with self.subTest(megabytes=megabytes):
                feeder = subprocess.Popen(["cat", "whole.gz"], cwd=self.dir, stdout=subprocess.PIPE)
                proc = subprocess.run([UNGZ, "-v", "-p", "4", "-c", "-"], cwd=self.dir, stdin=feeder.stdout,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, preexec_fn=cap)
                feeder.stdout.close()
                feeder.wait()
                self.assertEqual((proc.returncode, proc.stderr.decode(), hashlib.sha256(proc.stdout).hexdigest()),
                                 expected[:3])

    def test_threads_start_for_a_large_input_only(self):
        # Counted as the clones strace sees: the reading thread and the engine's pool for a large
        # member, none for a small input, and by default none with fewer than four processors.
        if shutil.which("strace") is None or not hasattr(os, "sched_setaffinity"):
            self.skipTest("needs strace and sched_setaffinity")
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 4:
            self.skipTest("needs four processors")
        self.write("big.gz", self.member)
        self.write("small.gz", gzip.compress(sample(2_000_000, 7)))

        def clones(name, cpus, options):
            command = f'cat {name} | strace -f -qq -e trace=clone,clone3 -o trace "$0" -c "$@" > /dev/null'
            proc = subprocess.run(["sh", "-c", command, UNGZ, *options], cwd=self.dir, stderr=subprocess.PIPE,
                                  timeout=120, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
            if proc.returncode != 0 and b"ptrace" in proc.stderr:
                self.skipTest("strace cannot trace here")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            trace = self.read("trace").decode()
            os.unlink(self.path("trace"))
            return len(re.findall(r"^\d+ +clone3?\(", trace, re.MULTILINE))

        # -p 1 starts no thread of the tool's own: what it shows are an emulator's.
        baseline = clones("big.gz", allowed[:4], ["-p", "1"])
        cases = [("big.gz", allowed[:4], ["-p", "4"], 3), ("big.gz", allowed[:4], [], 3),
                 ("big.gz", allowed[:2], [], 0), ("small.gz", allowed[:4], ["-p", "4"], 0)]
        for name, cpus, options, started in cases:
            with self.subTest(name=name, cpus=len(cpus), options=options):
                count = clones(name, cpus, options) - baseline
                if started == 0:
                    self.assertEqual(count, 0)
                else:
                    self.assertGreaterEqual(count, started)


class PipeMembersTest(PipeCase):
    """Many members from a pipe go side by side on the member threads: as -p 1, memory bounded."""

    @classmethod
    def setUpClass(cls):
        text = sample(24 << 20, 44)
        cls.sized = b"".join(sized_member(text[at:at + 65280]) for at in range(0, len(text), 65280))
        cls.plain = b"".join(deflate_member(text[at:at + (1 << 20)]) for at in range(0, len(text), 1 << 20))

    def test_members_cut_damaged_and_what_follows_them(self):
        for kind, data in (("sized", self.sized), ("plain", self.plain)):
            middle = len(data) // 2
            cases = {
                "whole.gz": data,
                "zeros.gz": data + bytes(1 << 20),
                "garbage.gz": data + b"not gzip",
                "cut.gz": data[:middle],
                "damaged.gz": flipped(data, middle, 0x10),
            }
            for name, case in cases.items():
                with self.subTest(kind=kind, name=name):
                    self.write(name, case)
                    status = self.assert_as_one_thread(name, threads=("2", "15"), modes=("-t", "-c", "-o"))[0]
                    self.assertEqual(status, {"cut.gz": 3, "damaged.gz": 3, "garbage.gz": 4}.get(name, 0))
                    os.unlink(self.path(name))

    def test_peak_memory_is_bounded(self):
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's own memory is not the tool's")
        for kind, data in (("sized", self.sized), ("plain", self.plain)):
            self.write("many.gz", data * 3)
            for threads in (2, 15):
                with self.subTest(kind=kind, threads=threads):
                    status, peak = self.peak("many.gz", "-c", "-p", str(threads))
                    self.assertEqual(status, 0)
                    self.assertLessEqual(peak << 10, (16 * threads + 64) << 20, f"{peak >> 10} MiB")


class StallingFifoTest(PipeCase):
    """A FIFO whose writer pauses: the threads wait for it, and a signal meanwhile ends the run."""

    @classmethod
    def setUpClass(cls):
        cls.member = deflate_member(sample(40 << 20, 43))

    def start(self, mode, threads, head):
        fifo = SlowFifo(self.path("fifo"), self.member[:head], self.member[head:])
        output = ["-o", "out"] if mode == "-o" else [mode]
        with open(self.path("fifo"), "rb") as reading:
            proc = subprocess.Popen([UNGZ, "-p", threads, *output, "-"], cwd=self.dir, stdin=reading,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return fifo, proc

    def test_a_stall_then_the_rest(self):
        for threads in ("1", "15"):
            with self.subTest(threads=threads):
                fifo, proc = self.start("-c", threads, 10 << 20)
                time.sleep(0.3)
                self.assertIsNone(proc.poll(), "finished before the rest came")
                fifo.release()
                out, err = proc.communicate(timeout=120)
                os.unlink(self.path("fifo"))
                self.assertEqual((proc.returncode, err), (0, b""))
                self.assertEqual(zlib.crc32(out), zlib.crc32(sample(40 << 20, 43)))

    def test_a_signal_while_the_pipe_stalls(self):
        for mode in ("-t", "-c", "-o"):
            for threads in ("1", "4", "15"):
                # Stalled before the threads could start, and after they did.
                for head in (1 << 20, 12 << 20):
                    for sig in (signal.SIGINT, signal.SIGTERM):
                        with self.subTest(mode=mode, threads=threads, head=head, signal=sig):
                            fifo, proc = self.start(mode, threads, head)
                            time.sleep(0.3)
                            self.assertIsNone(proc.poll(), "finished while the pipe stalled")
                            proc.send_signal(sig)
                            out, err = proc.communicate(timeout=30)
                            fifo.release()
                            os.unlink(self.path("fifo"))
                            self.assertEqual(proc.returncode, -sig, err)
                            message = "interrupted; no output was kept" if mode == "-o" else "interrupted"
                            self.assertEqual(err.decode(), f"ungz: standard input: {message}\n")
                            self.assertEqual(os.listdir(self.dir), [], "a temporary or an output was left")


if __name__ == "__main__":
    sandbox.main(globals())
