#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A large member damaged at its start (its first block, or a header flag that makes the header eat
its data): on threads, -p 1's status, messages, bytes and files, and promptly. Such a member fails
in the piece judged before any thread starts, which once left the engine waiting for tasks that no
thread would run, deaf to SIGTERM.

Usage: test_early_damage.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import hashlib
import os
import subprocess
import sys

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


class EarlyDamageTest(Sandbox):

    @classmethod
    def setUpClass(cls):
        cls.member = deflate_member(sample(30 << 20, 41))

    def outcome(self, threads, mode):
        output = ["-o", "out"] if mode == "-o" else [mode]
        # A run that hangs is killed at the timeout, which fails the test.
        proc = subprocess.run([UNGZ, "-p", threads, *output, "in.gz"], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        out = proc.stdout
        if os.path.exists(self.path("out")):
            out = self.read("out")
            os.unlink(self.path("out"))
        return proc.returncode, proc.stderr.decode(), hashlib.sha256(out).hexdigest(), len(out), self.files()

    def test_as_one_thread(self):
        self.assertGreater(len(self.member), 8 << 20, "a member the engine shares out")
        # (offset, mask): bits of the first block's header and data, and the header's flags.
        damage = [(10, 0x01), (10, 0x06), (12, 0x40), (13, 0x10), (30, 0x08), (200, 0x5A), (5000, 0x20),
                  (3, 0x08), (3, 0x04)]
        for at, mask in damage:
            data = bytearray(self.member)
            data[at] ^= mask
            self.write("in.gz", bytes(data))
            for mode in ("-t", "-o"):
                expected = self.outcome("1", mode)
                for threads in ("2", "4", "15"):
                    with self.subTest(at=at, mask=mask, mode=mode, threads=threads):
                        self.assertEqual(self.outcome(threads, mode), expected)


if __name__ == "__main__":
    sandbox.main(globals())
