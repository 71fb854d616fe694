# SPDX-License-Identifier: MIT
"""Compresses a file into a gzip file of many members on standard output, on every processor.
  bgzf SOURCE     members of at most 65,280 input bytes, each header naming the member's size in an
                  extra field (subfield BC, as genomics tools write), and the empty member
                  that ends such a file
  split N SOURCE  members of N MiB of input each
  parts N SOURCE  N members of about equal size
Each member is zlib's deflate at level 6; the members are in the order of their input.
Usage: python3 bench/manyMembers.py MODE [N] SOURCE >OUT.gz"""
import multiprocessing
import os
import struct
import sys
import zlib

BGZF_INPUT = 65280


def deflate(piece):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(piece) + compressor.flush()


def plainMember(piece):
    trailer = struct.pack("<II", zlib.crc32(piece), len(piece) & 0xFFFFFFFF)
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + deflate(piece) + trailer


def bgzfMember(piece):
    data = deflate(piece)
    # BSIZE: the whole member's size less one; header 18 bytes, trailer 8.
    header = b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff" + struct.pack("<HBBHH", 6, 66, 67, 2, len(data) + 25)
    return header + data + struct.pack("<II", zlib.crc32(piece), len(piece))


def pieces(path, size):
    with open(path, "rb") as source:
        while True:
            piece = source.read(size)
            if not piece:
                return
            yield piece


def main():
    mode = sys.argv[1]
    path = sys.argv[-1]
    if mode == "bgzf":
        size, make = BGZF_INPUT, bgzfMember
    elif mode == "split":
        size, make = int(sys.argv[2]) << 20, plainMember
    elif mode == "parts":
        count = int(sys.argv[2])
        size, make = (os.path.getsize(path) + count - 1) // count, plainMember
    else:
        sys.exit(__doc__)
    out = sys.stdout.buffer
    with multiprocessing.Pool() as pool:
        for member in pool.imap(make, pieces(path, size), chunksize=max(1, (64 << 20) // size)):
            out.write(member)
    if mode == "bgzf":
        out.write(bgzfMember(b""))  # the empty member that ends such a file
    out.flush()


if __name__ == "__main__":
    main()
