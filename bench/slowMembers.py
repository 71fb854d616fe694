# SPDX-License-Identifier: MIT
"""Members of the shapes where threads gain nothing, for the parallel engine's table: each must
decode at least as fast on threads as on one. Text is read from standard input.

  fakestarts  1 MiB of the text, then 64 MiB of stored blocks whose payload carries a dynamic
              block header every 4 KiB: the finder accepts one right after every chunk start
  longblock   a short fixed block, then the text (64 MiB of it, bytes below 144) in one final
              fixed block of literals: no block start for the chain to meet
  members     200 members of 5 MiB of the text each, each far below the size threads gain on
  latefakes   16 MiB of the text, then the 64 MiB of stored blocks of fakestarts: the false
              starts come after the threads gained
  smallfirst  a first member of 1 MiB of the text and 8 MiB of those stored blocks, then four
              members of 16 MiB of the text each
  cutsmall    32 MiB of the text by zlib -6 at memory level 1 (blocks of about 128 symbols), cut
              100 bytes before its end: it ends in an error, which must cost no more than on one

Usage: python3 bench/slowMembers.py KIND <TEXT >KIND.gz"""
import struct
import sys
import zlib

HEADER = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"


def trailer(crc, length):
    return struct.pack("<II", crc, length & 0xFFFFFFFF)


def fake_starts(text, compressed=1 << 20, stored_size=64 << 20):
    start = text[:compressed]
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    head = compressor.compress(start) + compressor.flush(zlib.Z_SYNC_FLUSH)
    # The first block zlib makes of a long text: dynamic and not final.
    dynamic = zlib.compressobj(6, zlib.DEFLATED, -15).compress(text[compressed:compressed + (4 << 20)])[:120]
    page = dynamic + text[:4096 - len(dynamic)]
    payload = (page * (65535 // 4096 + 1))[:65535]
    blocks = []
    crc = zlib.crc32(start)
    stored = 0
    while stored < stored_size:
        blocks.append(b"\x00" + struct.pack("<HH", len(payload), 0xFFFF ^ len(payload)) + payload)
        crc = zlib.crc32(payload, crc)
        stored += len(payload)
    # An empty final fixed block ends the data.
    return HEADER + head + b"".join(blocks) + b"\x03\x00" + trailer(crc, len(start) + stored)


def reversed_byte(value):
    return int(f"{value:08b}"[::-1], 2)


def long_block(text):
    text = bytes(b for b in text[:64 << 20] if b < 144)
    short = b"x" * 100
    # Fixed literal codes: byte b < 144 is 0x30 + b in eight bits, sent most significant bit first.
    codes = bytes(reversed_byte(0x30 + b) for b in range(144)) + bytes(112)
    shortBits = 2 | int.from_bytes(short.translate(codes), "little") << 3  # not final, fixed
    shortLength = 3 + 8 * len(short) + 7  # and the end code, seven zero bits
    longBits = 3 | int.from_bytes(text.translate(codes), "little") << 3  # final, fixed
    longLength = 3 + 8 * len(text) + 7
    stream = shortBits | longBits << shortLength
    data = stream.to_bytes((shortLength + longLength + 7) // 8, "little")
    content = short + text
    return HEADER + data + trailer(zlib.crc32(content), len(content))


def late_fakes(text):
    return fake_starts(text, 16 << 20)


def small_first(text):
    out = bytearray(fake_starts(text, 1 << 20, 8 << 20))
    for index in range(4):
        compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
        out += compressor.compress(text[index << 24:(index + 1) << 24]) + compressor.flush()
    return bytes(out)


def many_members(text):
    piece = text[:5 << 20]
    out = bytearray()
    for index in range(200):
        compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
        shifted = piece[index * 4096:] + piece[:index * 4096]
        out += compressor.compress(shifted) + compressor.flush()
    return bytes(out)


def cut_small(text):
    compressor = zlib.compressobj(6, zlib.DEFLATED, 16 + 15, 1)
    member = compressor.compress(text[:32 << 20]) + compressor.flush()
    return member[:-100]


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    makers = {"fakestarts": fake_starts, "longblock": long_block, "members": many_members, "latefakes": late_fakes,
              "smallfirst": small_first, "cutsmall": cut_small}
    if kind not in makers:
        sys.exit(__doc__)
    text = sys.stdin.buffer.read()
    sys.stdout.buffer.write(makers[kind](text))


if __name__ == "__main__":
    main()
