#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the fixture inputs; the same bytes on every run (Python's Mersenne Twister, fixed seeds)."""
import random
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent


def text(size):
    rng = random.Random(1951)
    words = ("window length distance literal code table symbol block stored fixed dynamic "
             "header trailer member byte bit prefix canonical tree leaf run repeat").split()
    out = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
        line = line.capitalize() + rng.choice([".", ",", ";", "!", "?"]) + "\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def records(size):
    rng = random.Random(1952)
    out = bytearray()
    counter = 0
    while len(out) < size:
        counter += rng.randint(0, 9)
        out += struct.pack("<IIHH", counter, counter * 2654435761 & 0xFFFFFFFF, rng.randint(0, 63), 0xBEEF)
    return bytes(out[:size])


def runs(size):
    # Long runs and a 1 KiB motif repeated more than 32 KiB apart, so matches reach the window's end.
    rng = random.Random(1953)
    motif = bytes(rng.randrange(256) for _ in range(1024))
    out = bytearray(motif)
    while len(out) < size:
        if rng.random() < 0.3:
            out += bytes([rng.randrange(4)]) * rng.randint(1, 700)
        elif rng.random() < 0.5:
            out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 300)))
        else:
            start = rng.randrange(len(motif))
            out += motif[start:]
    return bytes(out[:size])


if __name__ == "__main__":
    (HERE / "text.txt").write_bytes(text(24000))
    (HERE / "records.bin").write_bytes(records(20000))
    (HERE / "runs.bin").write_bytes(runs(48000))
