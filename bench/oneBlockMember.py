# SPDX-License-Identifier: MIT
"""Compresses standard input into a gzip member of one DEFLATE block (final, fixed codes) on
standard output: no block start for the parallel engine's finder to meet, however large.
Greedy matching over a hash of three bytes, the match lengths found by halving slices.
Usage: python3 bench/oneBlockMember.py <DATA >DATA.gz"""
import struct
import sys
import zlib

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163,
               195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DISTANCE_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
                 4097, 6145, 8193, 12289, 16385, 24577]
DISTANCE_EXTRA = [0, 0, 0, 0] + [k for k in range(1, 14) for _ in (0, 1)]
WINDOW = 32768
LONGEST = 258


def reversed_bits(code, length):
    result = 0
    for _ in range(length):
        result = result << 1 | code & 1
        code >>= 1
    return result


def fixed_literal_code(symbol):
    """The fixed code of a literal/length symbol, bit-reversed for LSB-first packing."""
    if symbol < 144:
        return reversed_bits(0x30 + symbol, 8), 8
    if symbol < 256:
        return reversed_bits(0x190 + symbol - 144, 9), 9
    if symbol < 280:
        return reversed_bits(symbol - 256, 7), 7
    return reversed_bits(0xC0 + symbol - 280, 8), 8


LITERAL = [fixed_literal_code(s) for s in range(288)]
LENGTH_CODE = [0] * (LONGEST + 1)
for index, base in enumerate(LENGTH_BASE):
    for length in range(base, min(base + (1 << LENGTH_EXTRA[index]), LONGEST + 1)):
        LENGTH_CODE[length] = index
LENGTH_CODE[LONGEST] = 28
DISTANCE_CODE = [reversed_bits(d, 5) for d in range(30)]


def distance_index(distance):
    low, high = 0, 29
    while low < high:
        middle = (low + high + 1) // 2
        if DISTANCE_BASE[middle] <= distance:
            low = middle
        else:
            high = middle - 1
    return low


def match_length(data, earlier, here):
    """The length of the common prefix of data[earlier:] and data[here:], at most LONGEST."""
    limit = min(LONGEST, len(data) - here)
    if data[earlier:earlier + limit] == data[here:here + limit]:
        return limit
    low, high = 0, limit - 1  # a prefix of low bytes is common, of high + 1 is not
    while low < high:
        middle = (low + high + 1) // 2
        if data[earlier:earlier + middle] == data[here:here + middle]:
            low = middle
        else:
            high = middle - 1
    return low


def deflate_one_block(data):
    out = bytearray()
    bits = 0
    count = 0

    def put(value, length):
        nonlocal bits, count
        bits |= value << count
        count += length
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8

    put(0b011, 3)  # final, fixed codes
    last = {}
    position = 0
    size = len(data)
    while position < size:
        key = data[position:position + 3]
        earlier = last.get(key)
        last[key] = position
        if earlier is not None and position - earlier <= WINDOW and len(key) == 3:
            length = match_length(data, earlier, position)
            if length >= 3:
                code = LENGTH_CODE[length]
                put(*LITERAL[257 + code])
                put(length - LENGTH_BASE[code], LENGTH_EXTRA[code])
                distance = position - earlier
                index = distance_index(distance)
                put(DISTANCE_CODE[index], 5)
                put(distance - DISTANCE_BASE[index], DISTANCE_EXTRA[index])
                position += length
                continue
        put(*LITERAL[data[position]])
        position += 1
    put(*LITERAL[256])
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


def main():
    data = sys.stdin.buffer.read()
    header = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255])
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    sys.stdout.buffer.write(header + deflate_one_block(data) + trailer)


if __name__ == "__main__":
    main()
