#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz on threads against ungz -p 1: cut and damaged members, signals, threads that cannot start.

Whatever the threads, a run gives the statuses, messages, bytes and files on disk that -p 1 gives.

Usage: test_threads.py PATH_TO_UNGZ
"""
import gzip
import hashlib
import os
import random
import subprocess
import sys
import unittest
import zlib

from cli_support import ScratchDirectory, sample

UNGZ = ""


def deflate_member(data, level=6):
    """A gzip member from zlib's compressor at level."""
    compressor = zlib.compressobj(level, zlib.DEFLATED, 31)
    return compressor.compress(data) + compressor.flush()


class ThreadsCase(ScratchDirectory):
    PREFIX = "ungz-threads-"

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
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    UNGZ = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
