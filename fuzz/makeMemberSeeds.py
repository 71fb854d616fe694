# SPDX-License-Identifier: MIT
"""Writes the seeds of many members into a corpus folder: members plain and with their sizes in
their headers (as BGZF writes them), header CRCs, the empty member, members that begin with a
stored block, tiny members, and what may follow the last member: zeros, garbage, a cut, a damaged
member. Each file is two control bytes and the input.
Usage: python3 fuzz/makeMemberSeeds.py CORPUS"""
import os
import random
import struct
import sys
import zlib

rng = random.Random(32)
words = b"member header trailer block window copy literal distance".split()


def text(n):
    out = b""
    while len(out) < n:
        out += rng.choice(words) + rng.choice([b" ", b"\n", b", "])
    return out[:n]


def deflate(data, level=6):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def trailer(data):
    return struct.pack("<II", zlib.crc32(data), len(data))


def plain(data, level=6):
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + deflate(data, level) + trailer(data)


def sized(data):
    body = deflate(data)
    return b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff" + struct.pack("<HBBHH", 6, 66, 67, 2, len(body) + 25) + body + \
        trailer(data)


def headerCrc(data):
    header = b"\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\x03"
    return header + struct.pack("<H", zlib.crc32(header) & 0xFFFF) + deflate(data) + trailer(data)


def pieces(count, low, high):
    return [text(rng.randint(low, high)) for _ in range(count)]


seeds = {
    "members-plain": b"".join(plain(p, rng.choice([1, 6, 9])) for p in pieces(24, 0, 1500)),
    "members-sized": b"".join(sized(p) for p in pieces(24, 0, 1500)) + sized(b""),
    # qxUnGz refuses a header CRC: "bad-" tells the corpus replay so.
    "members-bad-header-crc": b"".join(headerCrc(p) for p in pieces(12, 10, 800)),
    "members-zeros": b"".join(plain(p) for p in pieces(10, 100, 900)) + bytes(300),
    "members-garbage": b"".join(sized(p) for p in pieces(10, 100, 900)) + b"not a member",
    "members-stored": b"".join(plain(p, 0) for p in pieces(8, 500, 3000)),
}
mixed = b"".join(sized(p) if i % 2 else plain(p) for i, p in enumerate(pieces(16, 50, 2000)))
seeds["members-mixed"] = mixed
seeds["members-cut"] = mixed[: len(mixed) * 2 // 3]
damaged = bytearray(mixed)
damaged[len(damaged) // 2] ^= 0x08
seeds["members-damaged"] = bytes(damaged)
# A member whose stored data hold a sized member: a start that decodes without being one.
inner = sized(text(400))
seeds["members-hidden"] = sized(text(300)) + plain(text(2000) + inner + text(100), 0) + sized(text(300))



def storedBlocks(data):
    """Stored blocks of which only the last is final: such a member begins with one that is not."""
    compressor = zlib.compressobj(0, zlib.DEFLATED, -15)
    half = len(data) // 2
    body = compressor.compress(data[:half]) + compressor.flush(zlib.Z_FULL_FLUSH)
    body += compressor.compress(data[half:]) + compressor.flush()
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + body + trailer(data)


# Seeds added later take the indexes after the first ones, which keep their control bytes.
later = {
    "members-stored-first": b"".join(storedBlocks(p) for p in pieces(10, 200, 1500)),
    # Members of nothing or one byte, many to a run.
    "members-tiny": b"".join(plain(text(rng.randint(0, 1))) for _ in range(400)),
}

folder = sys.argv[1]
for index, (name, data) in enumerate(sorted(seeds.items()) + sorted(later.items())):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes([index * 5 % 256, index * 41 % 256]) + data)
