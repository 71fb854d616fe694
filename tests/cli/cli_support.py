# SPDX-License-Identifier: MIT
"""What the ungz test scripts share: sample data and a scratch directory per test."""
import os
import random
import tempfile
import unittest


def sample(size, seed, vocabulary=400):
    """Text-like bytes that compress well but not trivially."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 9)))
             for _ in range(vocabulary)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


class ScratchDirectory(unittest.TestCase):
    """A test with a directory of its own, removed afterwards."""

    PREFIX = "ungz-test-"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix=self.PREFIX)
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()
