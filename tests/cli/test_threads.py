#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Threads: a large member decoded on several threads gives what one thread gives.

Cut and damaged members, signals and threads that cannot start: whatever the threads, a run gives the
statuses, messages, bytes and files on disk that -p 1 gives.

Usage: test_threads.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import hashlib
import os
import random
import shutil
import subprocess
import sys
import unittest
import zlib
import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


class ThreadsTest(Sandbox):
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
                self.write_input(name, content)
                runs = []
                for threads in ("1", "4"):
                    output = name + ".p" + threads
                    status, out, err = self.run_text("-v", "-p", threads, "-o", output, name)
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
        self.write_input("big.gz", self.text + gzip.compress(self.noise, compresslevel=0))
        self.assertGreaterEqual(len(self.inputs["big.gz"]), 8 << 20)
        cases = [(allowed[:2], [], False), (allowed[:3], [], False), (allowed[:2], ["-p", "4"], True),
                 (allowed[:4], [], True)]
        for cpus, options, threaded in cases:
            with self.subTest(cpus=len(cpus), options=options):
                proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", "trace", UNGZ,
                                       "-c", *options, "big.gz"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=120,
                                      preexec_fn=lambda cpus=cpus: os.sched_setaffinity(0, cpus))
                if proc.returncode != 0 and b"ptrace" in proc.stderr:
                    self.skipTest("strace cannot trace here")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual("clone" in self.read("trace").decode(), threaded, self.read("trace")[-300:])



def deflate_member(data, level=6):
    """A gzip member from zlib's compressor at level."""
    compressor = zlib.compressobj(level, zlib.DEFLATED, 31)
    return compressor.compress(data) + compressor.flush()


class ThreadsCase(Sandbox):

    def run_ungz(self, *args, preexec_fn=None):
        proc = subprocess.run([UNGZ, *args], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120, preexec_fn=preexec_fn)
        return proc.returncode, proc.stdout, proc.stderr.decode()

    def outcome(self, name, threads, mode, preexec_fn=None):
        """Status, messages, a digest of the output and the files left, for one run."""
        if mode == "-t":
            status, out, err = self.run_ungz("-v", "-t", "-p", threads, name, preexec_fn=preexec_fn)
        elif mode == "-c":
            status, out, err = self.run_ungz("-v", "-c", "-p", threads, name, preexec_fn=preexec_fn)
        else:
            status, out, err = self.run_ungz("-v", "-p", threads, "-o", "out", name, preexec_fn=preexec_fn)
            if os.path.exists(self.path("out")):
                out = self.read("out")
                os.unlink(self.path("out"))
        # A digest: a failure message that showed megabytes would take minutes.
        return status, err, hashlib.sha256(out).hexdigest(), len(out), sorted(os.listdir(self.dir))

    def assert_as_one_thread(self, name, threads=("2", "15"), modes=("-t", "-c", "-o")):
        for mode in modes:
            expected = self.outcome(name, "1", mode)
            for count in threads:
                with self.subTest(name=name, mode=mode, threads=count):
                    self.assertEqual(self.outcome(name, count, mode), expected)
        return expected


class InputEndTest(ThreadsCase):
    """Members that end early or badly: what -p 1 says and writes, and no temporary left."""

    @classmethod
    def setUpClass(cls):
        cls.text = sample(20 << 20, 28)
        cls.member = deflate_member(cls.text)

    def test_members_cut_short(self):
        rng = random.Random(28)
        cuts = sorted(rng.randrange(len(self.member) // 3, len(self.member)) for _ in range(4))
        cuts.append(len(self.member) - 9)  # inside the trailer
        for cut in cuts:
            self.write("cut.gz", self.member[:cut])
            status = self.assert_as_one_thread("cut.gz")[0]
            self.assertEqual(status, 3)

    def test_members_whose_last_deflate_bytes_are_damaged(self):
        for back in (9, 12, 40, 700):
            damaged = bytearray(self.member)
            damaged[len(damaged) - back] ^= 0x5A
            self.write("damaged.gz", bytes(damaged))
            status = self.assert_as_one_thread("damaged.gz", modes=("-t", "-o"))[0]
            self.assertEqual(status, 3)

    def test_stored_compressed_data_at_the_end_of_a_member(self):
        # Compressed data that zlib leaves stored: block headers in its payload pass the finder,
        # and the last chunk's guess starts at one of them.
        inner = b"".join(deflate_member(sample(1 << 20, seed), 9) for seed in range(6))
        self.write("stored-tail.gz", deflate_member(self.text[:12 << 20] + inner))
        status = self.assert_as_one_thread("stored-tail.gz")[0]
        self.assertEqual(status, 0)


if __name__ == "__main__":
    sandbox.main(globals())
