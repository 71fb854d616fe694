#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz's threaded paths attacked from outside, at the sizes the tool really meets, with -p 1 as the oracle.

Bases of 8 to 64 MiB (zlib at levels 0-9 and its strategies, pigz -6/-11/-i, libdeflate-gzip, 7z,
one long fixed block, stored data that carry gzip files, files of many members with every framing
the members loop accepts, members just below and above the member threads' run bound and the
engine's smallest member) are cut, damaged, spliced and extended at random, round after round.
Each input is decoded with -p 1 and at other thread counts (and by default) in several modes:
-t, -c into a file, -o, the default name beside the input, an existing output with and without
-f, -c into a file already holding bytes (appending, or at an offset), -o /dev/stdout, -o into a
FIFO, and -c into a pipe that closes early. A run on threads must give what -p 1 gave: status,
messages, bytes and what is left in its folder; its peak RSS within 16 MiB a thread and 64 MiB.
Besides: the ASan build on each input; SIGINT/SIGTERM at random times (ended within 0.2 s, the
message of -p 1, nothing left); caps on the address space and on processes (as nobody), against
-p 1 under the same cap.

Usage: fuzz/attackThreads.py UNGZ [--asan UNGZ_ASAN] [--builder QXUNGZ_PARALLEL_INPUT] --work DIR
       [--rounds N | --minutes M] [--seed S] [--jobs J] [--cpus LIST] [--only PATTERN]
Every difference is a line starting with DIFF in the log (DIR/log) and on standard output; the
input and what each side gave are kept in DIR/found/. Exit status 1 if anything differed.
"""
import argparse
import faulthandler
import fnmatch
import gzip
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

MiB = 1 << 20
RUN_BOUND = 8 * MiB  # output of the member threads' run (a member of up to 4 times that borrows room)
SMALLEST_MEMBER = 4 * MiB  # compressed bytes from which the engine shares a member out
SMALLEST_INPUT = 8 * MiB  # a file the tool decodes on threads by default
NOBODY = 65534

args = None
log_lock = threading.Lock()
differences = 0
counts = {"inputs": 0, "runs": 0, "comparisons": 0, "signals": 0, "signalled": 0, "caps": 0}


def say(line):
    with log_lock:
        print(line, flush=True)
        with open(os.path.join(args.work, "log"), "a") as f:
            f.write(line + "\n")


# ---- data ----------------------------------------------------------------------------------------


def text(size, rng):
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 9))) for _ in range(600)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def mixed(size):
    """Files of this machine's system in a fixed order, text and binaries: a tar-like body."""
    out = bytearray()
    for root in ("/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/bin", "/usr/share/locale"):
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                try:
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    with open(path, "rb") as f:
                        out += f.read(size - len(out))
                except OSError:
                    continue
                if len(out) >= size:
                    return bytes(out)
    return bytes(out + bytes(size - len(out)))


def repetitive(size, rng):
    """Long matches with a little noise: a high ratio, long copies, runs."""
    pieces = [rng.randbytes(rng.randint(3, 300)) for _ in range(40)]
    out = bytearray()
    while len(out) < size:
        piece = rng.choice(pieces)
        out += piece * rng.randint(1, 200)
        if rng.random() < 0.05:
            out += bytes(rng.randint(1000, 100000))
    return bytes(out[:size])


# ---- compressors (test data only) ------------------------------------------------------------------


def zlib_member(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, mem=8, flush_every=0):
    c = zlib.compressobj(level, zlib.DEFLATED, 16 + wbits, mem, strategy)
    if not flush_every:
        return c.compress(data) + c.flush()
    parts = []
    for at in range(0, len(data), flush_every):
        parts.append(c.compress(data[at:at + flush_every]))
        parts.append(c.flush(zlib.Z_FULL_FLUSH))
    return b"".join(parts) + c.flush()


def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def tool_member(data, command, suffix=""):
    with tempfile.TemporaryDirectory(dir=args.work) as scratch:
        path = os.path.join(scratch, "in")
        with open(path, "wb") as f:
            f.write(data)
        if command[0] == "7z":
            subprocess.run(["7z", "a", "-tgzip", *command[1:], path + ".gz", path], check=True,
                           stdout=subprocess.DEVNULL)
            with open(path + ".gz", "rb") as f:
                return f.read()
        proc = subprocess.run([*command, path], check=True, stdout=subprocess.PIPE)
        return proc.stdout


def trailer(data):
    return struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


HEADER = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"


def long_fixed_member(data):
    """A short fixed block, then one fixed block of literals over the rest of data: only bytes
    below 144, whose codes are eight bits, so that each block packs in one shift."""
    data = data.translate(bytes(b % 144 for b in range(256)))
    # A fixed code goes into the stream from its first bit: the byte written is the code reversed.
    reverse = bytes(int(f"{0x30 + b:08b}"[::-1], 2) for b in range(144)) + bytes(112)
    codes = data.translate(reverse)
    value, count = 0b010, 3  # not final, fixed codes (bits read from the lowest)
    value |= int.from_bytes(codes[:1000], "little") << count
    count += 8 * 1000 + 7  # 1,000 literals, the end code (seven zero bits)
    value |= 0b011 << count  # final, fixed codes
    count += 3
    value |= int.from_bytes(codes[1000:], "little") << count
    count += 8 * (len(codes) - 1000) + 7
    return HEADER + value.to_bytes((count + 7) // 8, "little") + trailer(data), data


def stored_member_of_length(length, payload):
    """A member of stored blocks (zlib level 0) of exactly length bytes, from payload's first bytes."""
    size = length - 18
    for _ in range(4):
        member = zlib_member(payload[:size], 0)
        if len(member) == length:
            return member
        size += length - len(member)
    member = zlib_member(payload[:size], 0)
    assert len(member) <= length
    # Padded in the header's extra field to the exact length.
    pad = length - len(member)
    if pad == 0:
        return member
    extra = b"PD" + struct.pack("<H", max(pad - 6, 0)) + bytes(max(pad - 6, 0))
    if len(extra) + 2 != pad:
        return member
    return b"\x1f\x8b\x08\x04" + member[4:10] + struct.pack("<H", len(extra)) + extra + member[10:]


def bgzf_member(data, level=6, extra_before=b""):
    body = raw_deflate(data, level)
    extra = extra_before + struct.pack("<BBHH", 66, 67, 2, 0)
    member = bytearray(b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff" + struct.pack("<H", len(extra)) + extra + body +
                       trailer(data))
    at = 12 + len(extra_before) + 4
    struct.pack_into("<H", member, at, len(member) - 1)
    return bytes(member)


def stored_first_body(data, first, level=6):
    """Raw DEFLATE whose first blocks are stored (first bytes of data, in blocks of up to 65,535),
    then the rest compressed with those bytes as its history: a member that starts stored."""
    body = bytearray()
    for at in range(0, first, 65535):
        part = data[at:min(first, at + 65535)]
        body += b"\x00" + struct.pack("<HH", len(part), len(part) ^ 0xFFFF) + part  # not final, stored
    rest = data[first:]
    if not rest:
        return bytes(body) + b"\x01\x00\x00\xff\xff"  # an empty final stored block
    c = zlib.compressobj(level, zlib.DEFLATED, -15, zdict=data[max(0, first - 32768):first] or None) \
        if first else zlib.compressobj(level, zlib.DEFLATED, -15)
    return bytes(body) + c.compress(rest) + c.flush()


def framed_member(data, flags, name=b"name.txt", comment=b"a comment", extra=b"XY\x02\x00ab", crc_delta=0,
                  body=None):
    header = bytearray(b"\x1f\x8b\x08" + bytes([flags]) + b"\x00\x00\x00\x00\x00\x03")
    if flags & 4:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        header += name + b"\0"
    if flags & 16:
        header += comment + b"\0"
    if flags & 2:
        header += struct.pack("<H", (zlib.crc32(bytes(header)) + crc_delta) & 0xFFFF)
    return bytes(header) + (raw_deflate(data) if body is None else body) + trailer(data)


# ---- bases -----------------------------------------------------------------------------------------


def make_bases(folder, builder):
    """Each base: NAME.gz, and NAME.members (the offsets of its members, where it has several)."""
    rng = random.Random(args.seed)
    made = os.path.join(folder, ".made")
    if os.path.exists(made):
        return
    os.makedirs(folder, exist_ok=True)
    words = text(48 * MiB, rng)
    system = mixed(48 * MiB)
    repeated = repetitive(64 * MiB, rng)
    noise = rng.randbytes(12 * MiB)

    def put(name, content, starts=None):
        with open(os.path.join(folder, name + ".gz"), "wb") as f:
            f.write(content)
        if starts is not None:
            with open(os.path.join(folder, name + ".members"), "w") as f:
                f.write(" ".join(map(str, starts)))
        say(f"base {name}: {len(content)} bytes" + (f", {len(starts)} members" if starts else ""))

    def members(parts):
        starts, at = [], 0
        for part in parts:
            starts.append(at)
            at += len(part)
        return b"".join(parts), starts

    put("zlib1-text", zlib_member(words[:40 * MiB], 1))
    put("zlib6-mixed", zlib_member(system, 6))
    put("zlib9-repetitive", zlib_member(repeated, 9))
    put("zlib6-filtered-mixed", zlib_member(system[:32 * MiB], 6, zlib.Z_FILTERED))
    put("zlib-huffman-text", zlib_member(words[:24 * MiB], 6, zlib.Z_HUFFMAN_ONLY))
    put("zlib-rle-repetitive", zlib_member(repeated[:48 * MiB], 6, zlib.Z_RLE))
    put("zlib-fixed-text", zlib_member(words[:32 * MiB], 6, zlib.Z_FIXED))
    put("zlib6-window512-text", zlib_member(words[:32 * MiB], 6, wbits=9, mem=1))
    put("zlib0-noise-text", zlib_member(noise + words[:4 * MiB], 0))
    put("zlib6-flushed-mixed", zlib_member(system[:32 * MiB], 6, flush_every=300_001))
    # A gzip file of many members kept stored inside one member, then more compressed data.
    inner = b"".join(gzip.compress(words[k * MiB:(k + 1) * MiB], 9, mtime=0) for k in range(10))
    put("stored-gzip-inside", zlib_member(words[20 * MiB:26 * MiB] + inner + words[30 * MiB:40 * MiB], 6))
    put("pigz6-mixed", tool_member(system, ["pigz", "-6", "-n", "-p", "3", "-c"]))
    put("pigz-i-mixed", tool_member(system[:32 * MiB], ["pigz", "-6", "-i", "-n", "-p", "3", "-c"]))
    put("pigz6-b32-text", tool_member(words[:40 * MiB], ["pigz", "-6", "-b", "32", "-n", "-p", "3", "-c"]))
    put("pigz11-text", tool_member(words[:10 * MiB] + system[:4 * MiB], ["pigz", "-11", "-n", "-p", "3", "-c"]))
    put("libdeflate1-mixed", tool_member(system, ["libdeflate-gzip", "-1", "-n", "-c"]))
    put("libdeflate6-text", tool_member(words[:40 * MiB], ["libdeflate-gzip", "-6", "-n", "-c"]))
    put("libdeflate12-repetitive", tool_member(repeated[:24 * MiB], ["libdeflate-gzip", "-12", "-n", "-c"]))
    put("7z-mixed", tool_member(system[:24 * MiB], ["7z", "-mx=9"]))
    put("long-fixed-block", long_fixed_member(noise + words[:8 * MiB])[0])

    # Many members.
    put("bgzf", *members([bgzf_member(system[at:at + 65280]) for at in range(0, 32 * MiB, 65280)]))
    put("bgzf-other-subfield", *members(
        [bgzf_member(words[at:at + 65280], 1, b"QQ\x03\x00abc") for at in range(0, 40 * MiB, 65280)]))
    put("members-1m", *members([zlib_member(words[at:at + MiB], 6) for at in range(0, 40 * MiB, MiB)]))
    around = []
    for size in (RUN_BOUND - 1, RUN_BOUND, RUN_BOUND + 1, 4 * MiB, 4 * MiB + 1, 1, 0, 12 * MiB, 65536, 2 * RUN_BOUND):
        around.append(zlib_member(system[(size * 7) % MiB:][:size], 6))
    put("members-around-run-bound", *members(around))
    # Members of 32 MiB +- 1 of output (a run borrows room up to that) compressed well below the
    # engine's smallest member, between small ones; one of text that the engine takes.
    bound = []
    for size in (4 * RUN_BOUND - 1, 4 * RUN_BOUND, 4 * RUN_BOUND + 1, 2 * MiB, 4 * RUN_BOUND + 4096, 1):
        bound.append(zlib_member(repeated[(size * 5) % MiB:][:size], 9))
        bound.append(zlib_member(words[:300_000], 6))
    bound.append(zlib_member(words[:4 * RUN_BOUND + 1], 9))
    put("members-around-member-bound", *members(bound))
    # Members of stored data, compressed size just below and above the engine's smallest member.
    stored = []
    for length in (SMALLEST_MEMBER - 200, SMALLEST_MEMBER + 200, SMALLEST_MEMBER - 1, SMALLEST_MEMBER,
                   SMALLEST_MEMBER + 1):
        stored.append(stored_member_of_length(length, noise[length % 999:]))
    stored.append(zlib_member(words[:6 * MiB], 6))
    put("members-around-smallest", *members(stored))
    framed = []
    for k in range(60):
        flags = (2, 4, 8, 16, 2 | 4 | 8 | 16, 0, 1)[k % 7]
        framed.append(framed_member(system[k * 400_000:(k + 1) * 400_000], flags))
    put("members-framed", *members(framed))
    empties = []
    for k in range(40):
        empties.append(gzip.compress(b"", 6, mtime=0))
        empties.append(zlib_member(words[k * 600_000:(k + 1) * 600_000], 1))
    empties.append(gzip.compress(b"", 6, mtime=0))
    put("members-empty-between", *members(empties))
    put("members-long-blocks", *members([long_fixed_member(words[k * 2 * MiB:(k + 1) * 2 * MiB])[0] for k in range(6)]))
    zopfli = [tool_member(words[k * 300_000:(k + 1) * 300_000], ["zopfli", "-c", "--i5"]) for k in range(4)]
    put("members-zopfli-zlib", *members(zopfli + [zlib_member(words[k * MiB:(k + 1) * MiB], 9)
                                                   for k in range(4, 40)]))
    put("members-15-large", *members([tool_member(system[k * 3 * MiB:(k + 1) * 3 * MiB] + words[k * MiB:(k + 1) * MiB],
                                                  ["pigz", "-6", "-n", "-p", "3", "-c"]) for k in range(15)]))
    # Members of up to 32 MiB of output whose first blocks are stored (1 byte to 200,000), with and
    # without a header CRC and a name, between small ones: the member threads' runs and the engine.
    first_stored = []
    for k, (size, first, source) in enumerate(((4 * RUN_BOUND, 65535, repeated), (20 * MiB, 1, words),
                                                (5 * MiB, 200_000, system), (MiB, 100, words), (1, 1, words),
                                                (4 * RUN_BOUND + 1, 131070, repeated), (6 * MiB, 6 * MiB, noise),
                                                (300_000, 65536, system), (4 * RUN_BOUND - 1, 0, repeated),
                                                (12 * MiB, 65535, words), (0, 0, words))):
        data = source[(k * 7919) % MiB:][:size]
        flags = (0, 2, 2 | 8, 8, 2 | 4 | 16)[k % 5]
        first_stored.append(framed_member(data, flags, body=stored_first_body(data, min(first, size), 9)))
        first_stored.append(zlib_member(words[k * 100_000:(k + 1) * 100_000], 6))
    put("members-stored-first", *members(first_stored))
    put("stored-first-text", framed_member(words[:40 * MiB], 2, body=stored_first_body(words[:40 * MiB], 65535, 6)))
    # A member of stored data whose payload is itself a gzip file of many members, among others.
    carrier = zlib_member(inner, 0)
    put("members-inside-stored", *members([zlib_member(words[:3 * MiB], 6), carrier] +
                                          [zlib_member(words[k * MiB:(k + 1) * MiB], 6) for k in range(10, 20)]))

    if builder:
        seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "parallel")
        for seed, name, scale, chunk in (("recipe-stored-fake-starts-tool", "fake-starts-512k", 12, 524288),
                                          ("recipe-stored-fake-starts-after-fixed-tool", "fake-starts-after-fixed",
                                           12, 524288), ("recipe-long-block-tool", "long-block-ratio-20", 12, None),
                                          ("recipe-long-block-short-copies-tool", "long-block-ratio-2", 40, None),
                                          ("recipe-bgzf-like-members-tool", "recipe-bgzf", 8, None),
                                          ("recipe-zlib-members-tool", "recipe-members", 8, None)):
            out = os.path.join(folder, name + ".gz")
            command = [builder, os.path.join(seeds, seed), out, str(scale)] + ([str(chunk)] if chunk else [])
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            say(f"base {name}: {os.path.getsize(out)} bytes (recipe {seed})")
    open(made, "w").close()


# ---- mutations -------------------------------------------------------------------------------------


def mutate(data, starts, rng, other):
    """One changed copy of data, and what was done to it."""
    size = len(data)
    kinds = ["cut", "cut-last-kib", "cut-trailer", "flip-header", "flip-middle", "flip-last-kib", "flip-trailer",
             "splice", "append", "as-is"]
    if starts and len(starts) > 2:
        kinds += ["member-cut", "member-boundary-cut", "member-flip", "member-header", "member-trailer",
                  "member-garbage", "member-swap", "member-drop-trailer", "member-bsize"]
    kind = rng.choice(kinds)
    out = bytearray(data)
    k = rng.randrange(1, len(starts) - 1) if starts and len(starts) > 2 else 0
    at = starts[k] if starts else 0
    end = starts[k + 1] if starts and k + 1 < len(starts) else size
    if kind == "cut":
        cut = rng.randrange(size // 8, size)
        return bytes(out[:cut]), f"cut at {cut}"
    if kind == "cut-last-kib":
        cut = size - rng.randint(1, 1024)
        return bytes(out[:cut]), f"cut at {cut} (last KiB)"
    if kind == "cut-trailer":
        cut = size - rng.randint(1, 8)
        return bytes(out[:cut]), f"cut at {cut} (trailer)"
    if kind == "flip-header":
        where = rng.randrange(0, 10)
        mask = rng.choice((1, 2, 4, 8, 16, 32, 0x80, 0xFF))
        out[where] ^= mask
        return bytes(out), f"header byte {where} ^ {mask:#x}"
    if kind in ("flip-middle", "flip-last-kib", "flip-trailer"):
        where = {"flip-middle": lambda: rng.randrange(10, size - 8),
                 "flip-last-kib": lambda: size - rng.randint(9, 1032),
                 "flip-trailer": lambda: size - rng.randint(1, 8)}[kind]()
        mask = 1 << rng.randrange(8) if rng.random() < 0.7 else rng.randint(1, 255)
        out[where] ^= mask
        return bytes(out), f"byte {where} ^ {mask:#x}"
    if kind == "splice":
        x = rng.randrange(size // 4, size)
        y = rng.randrange(10, len(other))
        return bytes(out[:x]) + other[y:], f"first {x} bytes, then the other base's from {y}"
    if kind == "append":
        what = rng.choice([bytes(rng.choice((1, 7, 8, 1000, 70000))), b"garbage\n", b"\x1f\x8b", b"\x1f\x8b\x08",
                           HEADER, gzip.compress(b"tail\n", mtime=0), gzip.compress(b"tail\n", mtime=0)[:-3],
                           gzip.compress(b"", mtime=0) + bytes(100), rng.randbytes(5000)])
        return bytes(out) + what, f"{what[:12]!r}... ({len(what)} bytes) appended"
    if kind == "as-is":
        return bytes(out), "as made"
    if kind == "member-cut":
        cut = rng.randrange(at, end)
        return bytes(out[:cut]), f"cut at {cut} inside member {k} ({at}..{end})"
    if kind == "member-boundary-cut":
        cut = at + rng.choice((0, 0, 1, 2, 3, 9, 10, 11))
        return bytes(out[:cut]), f"cut at {cut}, member {k} starts at {at}"
    if kind == "member-flip":
        where = rng.choice((rng.randrange(at, end), end - rng.randint(1, 8), end - rng.randint(9, 300)))
        mask = 1 << rng.randrange(8)
        out[where] ^= mask
        return bytes(out), f"byte {where} ^ {mask:#x} in member {k} ({at}..{end})"
    if kind == "member-header":
        where = at + rng.randrange(0, 4)
        mask = rng.choice((1, 2, 4, 8, 16, 32, 0x80))
        out[where] ^= mask
        return bytes(out), f"header byte {where} ^ {mask:#x} of member {k}"
    if kind == "member-trailer":
        where = end - rng.randint(1, 8)
        out[where] ^= 1 << rng.randrange(8)
        return bytes(out), f"trailer byte {where} of member {k} changed"
    if kind == "member-garbage":
        what = rng.choice((bytes(rng.randint(1, 600)), b"garbage", b"\x1f\x8b\x08\x00", rng.randbytes(300)))
        return bytes(out[:at]) + what + bytes(out[at:]), f"{len(what)} bytes {what[:8]!r} before member {k}"
    if kind == "member-swap":
        j = rng.randrange(0, len(starts) - 1)
        a, b = sorted((k, j))
        if a == b:
            return bytes(out), "as made"
        sa, ea = starts[a], starts[a + 1]
        sb, eb = starts[b], starts[b + 1]
        return bytes(out[:sa] + out[sb:eb] + out[ea:sb] + out[sa:ea] + out[eb:]), f"members {a} and {b} swapped"
    if kind == "member-drop-trailer":
        return bytes(out[:end - 8]) + bytes(out[end:]), f"trailer of member {k} dropped"
    if kind == "member-bsize":
        if out[at + 3] & 4 and out[at + 12:at + 14] == b"BC":
            where = at + 16
        elif out[at + 3] & 4 and out[at + 19:at + 21] == b"BC":
            where = at + 23
        else:
            return bytes(out), "as made (no size field)"
        value = struct.unpack_from("<H", out, where)[0]
        new = rng.choice((value + 1, value - 1, 0, 0xFFFF, value + 8, value // 2)) & 0xFFFF
        struct.pack_into("<H", out, where, new)
        return bytes(out), f"size field of member {k} {value} -> {new}"
    raise AssertionError(kind)


# ---- running ---------------------------------------------------------------------------------------

TIME = "/usr/bin/time"


class TooSlow(Exception):
    pass


def launch(binary, options, cwd, stdout, preexec=None, env=None, stdin=None):
    """Runs the tool under /usr/bin/time (its peak RSS in KiB, not that of this big process).
    A run past the time limit is killed and raises TooSlow."""
    fd, report = tempfile.mkstemp(dir=args.work, prefix=".time-")
    os.close(fd)
    started = time.monotonic()
    # Under a cap the tool is started directly: time's own fork would count against it.
    measured = [] if preexec else [TIME, "-f", "%M", "-o", report]
    limit = args.limit * (10 if binary == args.asan else 1)
    proc = subprocess.Popen([*measured, binary, *options], cwd=cwd, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, preexec_fn=preexec, env=env)
    try:
        _, stderr = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        # time's child first, by its own id (the one whose parent is time), then time.
        for line in subprocess.run(["ps", "-o", "pid=", "--ppid", str(proc.pid)], stdout=subprocess.PIPE,
                                   text=True).stdout.split():
            os.kill(int(line), signal.SIGKILL)
        proc.kill()
        proc.communicate()
        os.unlink(report)
        raise TooSlow(f"{binary} {' '.join(options)} killed after {limit} s")
    elapsed = time.monotonic() - started
    with open(report) as f:
        lines = f.read().split()
    os.unlink(report)
    peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    status = proc.returncode
    # time reports a signal as 128 + its number, and says so on its stderr.
    err = stderr.decode(errors="replace")
    err = re.sub(r"Command (terminated by signal|exited with non-zero status) \d+\n", "", err)
    counts["runs"] += 1
    return status, err, peak, elapsed


def digest(path):
    if not os.path.exists(path):
        return None
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MiB)
            if not block:
                break
            h.update(block)
    return f"{h.hexdigest()[:16]}:{os.path.getsize(path)}"


def listing(folder, skip):
    found = []
    for name in sorted(os.listdir(folder)):
        if name in skip:
            continue
        path = os.path.join(folder, name)
        found.append(f"{name}:{os.lstat(path).st_size}" if not stat.S_ISFIFO(os.lstat(path).st_mode) else name)
    return found


MODES = ("t", "c", "o", "name", "exists", "force", "append", "offset", "stdout", "fifo", "pipe", "stdin-pipe",
         "stdin-file", "stdin-test", "stdin-stall", "stdin-tmpfull", "stdin-notmp", "stdin-tmpro", "o-full", "c-full",
         "o-rodir")
STDIN_PIPES = ("stdin-pipe", "stdin-test", "stdin-stall", "stdin-tmpfull", "stdin-notmp", "stdin-tmpro")


def mount_tmpfs(folder, kib, read_only=False):
    os.makedirs(folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kib}k,mode=1777", "tmpfs", folder], check=True)
    if read_only:
        subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
    return folder


def feed_pipe(input_path, write_end, mode, seed):
    """Feeds the tool's standard input: pieces of one odd size, or (stall) of sizes from 1 byte to
    1 MiB with pauses of up to 0.15 s between some of them (1.5 s in all at most)."""
    rng = random.Random(seed)
    stalled = 0.0
    try:
        with open(input_path, "rb") as source, os.fdopen(write_end, "wb") as sink:
            while True:
                if mode == "stdin-stall":
                    size = rng.choice((1, 2, 7, 511, 4095, 4096, 4097, 65535, 65537, MiB + 3))
                else:
                    size = seed % 200_000 + 1
                block = source.read(size)
                if not block:
                    break
                sink.write(block)
                sink.flush()  # each piece into the pipe as it is written, whole
                if mode == "stdin-stall" and stalled < 1.5 and rng.random() < 0.01:
                    pause = rng.uniform(0, 0.15)
                    stalled += pause
                    time.sleep(pause)
    except BrokenPipeError:
        pass  # the tool stopped reading: it ended


def run_mode(binary, input_path, threads, mode, preexec=None, verbose=False, env=None, pipe_bytes=0, sigpipe=True):
    """One run in a fresh folder: (status, stderr, output digest, what is left), peak KiB, seconds."""
    folder = tempfile.mkdtemp(dir=args.work, prefix="run-")
    os.chmod(folder, 0o777)
    name = "in.gz"
    os.link(input_path, os.path.join(folder, name))
    options = (["-v"] if verbose else []) + ([] if threads == "default" else ["-p", threads])
    out_path = os.path.join(folder, "out")
    keep = {name}
    mounted = []
    try:
        if mode == "t":
            status, err, peak, elapsed = launch(binary, options + ["-t", name], folder, subprocess.DEVNULL, preexec, env)
            out = None
        elif mode in ("c", "append", "offset"):
            flags = os.O_WRONLY | os.O_CREAT
            if mode == "append":
                flags |= os.O_APPEND
            fd = os.open(out_path, flags, 0o666)
            if mode != "c":
                os.write(fd, b"bytes before\n" * 1000)
            if mode == "offset":
                os.lseek(fd, 4096 + 7, os.SEEK_SET)
            with os.fdopen(fd, "wb", buffering=0) as f:
                status, err, peak, elapsed = launch(binary, options + ["-c", name], folder, f, preexec, env)
            out = digest(out_path)
            keep.add("out")
        elif mode == "o":
            status, err, peak, elapsed = launch(binary, options + ["-o", "out", name], folder, subprocess.DEVNULL,
                                                preexec, env)
            out = digest(out_path)
            keep.add("out")
        elif mode in ("name", "exists", "force"):
            if mode != "name":
                with open(os.path.join(folder, "in"), "wb") as f:
                    f.write(b"was here\n")
            extra = ["-f"] if mode == "force" else []
            status, err, peak, elapsed = launch(binary, options + extra + [name], folder, subprocess.DEVNULL, preexec,
                                                env)
            out = digest(os.path.join(folder, "in"))
            keep.add("in")
        elif mode == "stdout":
            with open(out_path, "wb") as f:
                status, err, peak, elapsed = launch(binary, options + ["-o", "/dev/stdout", name], folder, f, preexec,
                                                    env)
            out = digest(out_path)
            keep.add("out")
        elif mode == "fifo":
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            drained = os.path.join(folder, "drained")
            # The reader is a process of its own, so that one that never meets a writer can be ended.
            reader = subprocess.Popen(["sh", "-c", 'exec cat fifo > "$0"', drained], cwd=folder)
            keep.update(("fifo", "drained"))
            try:
                status, err, peak, elapsed = launch(binary, options + ["-o", "fifo", name], folder,
                                                    subprocess.DEVNULL, preexec, env)
            finally:
                try:
                    reader.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    # The tool never opened it (or left it open): a writer of our own ends the reader.
                    try:
                        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                    except OSError:
                        pass
                    try:
                        reader.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        reader.kill()
                        reader.wait()
            out = digest(drained)
        elif mode == "pipe":
            status, err, peak, elapsed, out = run_pipe(binary, options, name, folder, pipe_bytes, sigpipe, preexec)
        elif mode in STDIN_PIPES:
            # Standard input a pipe, fed by a thread here in pieces of odd sizes; its spool (on
            # threads) in a TMPDIR that fills up, is read-only or is missing.
            if mode in ("stdin-tmpfull", "stdin-tmpro"):
                spools = mount_tmpfs(os.path.join(folder, "tmp"), (pipe_bytes % 24 + 1) * 1024 - 512,
                                     mode == "stdin-tmpro")
                mounted.append(spools)
                env = dict(env or os.environ, TMPDIR=spools)
            elif mode == "stdin-notmp":
                env = dict(env or os.environ, TMPDIR=os.path.join(folder, "missing"))
            read_end, write_end = os.pipe()
            feeder = threading.Thread(target=feed_pipe, args=(input_path, write_end, mode, pipe_bytes))
            feeder.start()
            extra = ["-t"] if mode == "stdin-test" else []
            try:
                with open(out_path, "wb") as f:
                    status, err, peak, elapsed = launch(binary, options + extra, folder, f, preexec, env,
                                                        stdin=read_end)
            finally:
                os.close(read_end)
                feeder.join()
            out = digest(out_path)
            keep.add("out")
        elif mode in ("o-full", "c-full", "o-rodir"):
            # Output into a file system that fills up (its size from pipe_bytes), or is read-only.
            fs = mount_tmpfs(os.path.join(folder, "fs"), (pipe_bytes % 48 + 1) * 1024 + 123, mode == "o-rodir")
            mounted.append(fs)
            target = os.path.join(fs, "out")
            if mode == "c-full":
                with open(target, "wb") as f:
                    status, err, peak, elapsed = launch(binary, options + ["-c", name], folder, f, preexec, env)
            else:
                status, err, peak, elapsed = launch(binary, options + ["-o", target, name], folder,
                                                    subprocess.DEVNULL, preexec, env)
            err = err.replace(fs, "FS")
            out = (digest(target), listing(fs, set()))
            keep.add("fs")
        elif mode == "stdin-file":
            with open(input_path, "rb") as source, open(out_path, "wb") as f:
                status, err, peak, elapsed = launch(binary, options + ["-"], folder, f, preexec, env, stdin=source)
            out = digest(out_path)
            keep.add("out")
        else:
            raise AssertionError(mode)
        left = listing(folder, keep | {"tmp"})
        if mounted and mode.startswith("stdin"):
            left += ["spools: " + entry for entry in listing(mounted[0], set())]
        return (status, err, out, left), peak, elapsed
    finally:
        for point in mounted:
            subprocess.run(["umount", "-l", point], check=False)
        shutil.rmtree(folder, ignore_errors=True)


def run_pipe(binary, options, name, folder, take, sigpipe, preexec):
    """-c into a pipe whose reader leaves after take bytes."""
    def start():
        if not sigpipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        else:
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        if preexec:
            preexec()
    started = time.monotonic()
    proc = subprocess.Popen([binary, *options, "-c", name], cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=start)
    got = b""
    while len(got) < take:
        block = proc.stdout.read(min(MiB, take - len(got)))
        if not block:
            break
        got += block
    proc.stdout.close()
    err = proc.stderr.read().decode(errors="replace")
    status = proc.wait(timeout=600)
    counts["runs"] += 1
    return status, err, 0, time.monotonic() - started, hashlib.sha256(got).hexdigest()[:16]


def bound_kib(threads):
    count = os.cpu_count() if threads == "default" else int(threads)
    if threads == "default":
        count = len(os.sched_getaffinity(0))
    return (16 * count + 64) * 1024


def keep_finding(input_path, title, detail):
    found = os.path.join(args.work, "found")
    os.makedirs(found, exist_ok=True)
    key = hashlib.sha256(title.encode()).hexdigest()[:10]
    target = os.path.join(found, key + ".gz")
    if not os.path.exists(target):
        shutil.copyfile(input_path, target)
    with open(os.path.join(found, key + ".txt"), "a") as f:
        f.write(title + "\n" + detail + "\n\n")
    return target


def differ(input_path, what, title, expected, got):
    global differences
    differences += 1
    kept = keep_finding(input_path, title, f"{what}\n-p 1: {expected!r}\nthis: {got!r}")
    say(f"DIFF {title} [{what}] kept as {kept}\n    -p 1: {short(expected)}\n    this: {short(got)}")


def short(outcome):
    text_ = repr(outcome)
    return text_ if len(text_) < 600 else text_[:600] + "..."


THREADS = ("2", "3", "4", "7", "15", "16", "64", "default")


def attack_input(path, what, rng):
    counts["inputs"] += 1
    chosen = args.modes.split(",") if args.modes else list(MODES[3:])
    modes = ["t", "c", "o"] + rng.sample(chosen, min(3, len(chosen)))
    written = 0
    for mode in modes:
        # A reader that leaves well before the end (or after it): never within reach of the pipe's
        # buffer of where the output ends, where whether the tool meets the closed pipe is a race.
        takes = [t for t in (1, 4096, written // 3, written - 2 * MiB) if 0 < t < written - 2 * MiB]
        take = rng.choice(takes) if takes else written + MiB
        sigpipe = rng.random() < 0.5
        # The pipe's reader takes so many bytes; the other modes draw their sizes from this seed.
        seed = take if mode == "pipe" else rng.randrange(1 << 30)
        expected, _, one_time = run_mode(args.ungz, path, "1", mode, pipe_bytes=seed, sigpipe=sigpipe)
        if mode == "c" and expected[2]:
            written = int(expected[2].split(":")[1])
        for threads in rng.sample(THREADS, 2):
            got, peak, elapsed = run_mode(args.ungz, path, threads, mode, pipe_bytes=seed, sigpipe=sigpipe)
            counts["comparisons"] += 1
            title = f"{os.path.basename(path)} -p {threads} {mode}" + (f" take {take} sigpipe {sigpipe}"
                                                                        if mode == "pipe" else f" seed {seed}")
            if args.trace:
                say(f"RUN {title} ({what}): {short(got)}")
            if got != expected:
                differ(path, what, title, expected, got)
            if mode != "pipe" and peak > bound_kib(threads):
                differ(path, what, title + " peak RSS", f"<= {bound_kib(threads)} KiB", f"{peak} KiB")
            if mode == "t" and elapsed > 1.5 * one_time + 0.3:
                say(f"SLOW {title}: {elapsed:.2f} s against {one_time:.2f} s at -p 1 ({what})")
    if args.asan:
        threads = rng.choice(("2", "4", "15", "default"))
        mode = rng.choice(("t", "c", "o"))
        expected, _, _ = run_mode(args.ungz, path, "1", mode)
        got, _, _ = run_mode(args.asan, path, threads, mode)
        counts["comparisons"] += 1
        if got != expected or "Sanitizer" in got[1] or "runtime error" in got[1]:
            differ(path, what, f"{os.path.basename(path)} asan -p {threads} {mode}", expected, got)


def attack_signal(path, what, rng):
    """SIGINT or SIGTERM at a random moment: ended within 0.2 s, -p 1's message, nothing left."""
    counts["signals"] += 1
    mode = rng.choice(("t", "c", "o", "name", "force", "stdin-c", "stdin-o"))
    threads = rng.choice(("1", "4", "15", "default"))
    sig = rng.choice((signal.SIGINT, signal.SIGTERM))
    # Most runs here take 0.05-0.5 s: most signals come early.
    delay = rng.uniform(0.0, 0.12) if rng.random() < 0.7 else rng.uniform(0.0, 0.6)
    binary = args.ungz if rng.random() < 0.8 else (args.asan or args.ungz)
    folder = tempfile.mkdtemp(dir=args.work, prefix="sig-")
    feeder = None
    try:
        os.link(path, os.path.join(folder, "in.gz"))
        options = ([] if threads == "default" else ["-p", threads])
        options += {"t": ["-t"], "c": ["-c"], "o": ["-o", "out"], "name": [], "force": ["-f"], "stdin-c": ["-c"],
                    "stdin-o": ["-o", "out"]}[mode] + (["-"] if mode.startswith("stdin") else ["in.gz"])
        if mode == "force":
            # An output already there, replaced only once the new one is complete.
            with open(os.path.join(folder, "in"), "wb") as f:
                f.write(b"was here\n")
        out = open(os.path.join(folder, "stdout"), "wb")
        if mode.startswith("stdin"):
            # A pipe that delivers a first part at once, then stalls, then the rest.
            size = os.path.getsize(path)
            head = rng.randrange(1, size) if size > 1 else 1
            feeder = subprocess.Popen(["sh", "-c", 'head -c "$1" "$0"; sleep "$2"; tail -c +"$3" "$0"', path,
                                       str(head), f"{rng.uniform(0, 0.5):.3f}", str(head + 1)],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        proc = subprocess.Popen([binary, *options], cwd=folder, stdin=feeder.stdout if feeder else None, stdout=out,
                                stderr=subprocess.PIPE)
        if feeder:
            feeder.stdout.close()
            time.sleep(0.02)  # its handlers come first, before any read
        # The handlers are in place once the input is open (they come first).
        input_path = os.path.join(folder, "in.gz")
        while feeder is None and proc.poll() is None and not has_open(proc.pid, input_path):
            time.sleep(0.0005)
        time.sleep(delay)
        sent = time.monotonic()
        if proc.poll() is not None:
            proc.wait()
            return
        proc.send_signal(sig)
        counts["signalled"] += 1
        err = proc.communicate(timeout=600)[1].decode(errors="replace")
        latency = time.monotonic() - sent
        out.close()
        left = listing(folder, {"in.gz", "stdout"})
        title = f"{os.path.basename(path)} signal {sig.name} after {delay:.3f} s -p {threads} {mode}" + (
            " asan" if binary != args.ungz else "")
        if proc.returncode >= 0:
            # It may have ended on its own as the signal came: then it must be as it would be.
            if proc.returncode not in (0, 2, 3, 4) or "interrupted" in err and proc.returncode == 0:
                differ(path, what, title, "killed by the signal or a normal end", (proc.returncode, err, left))
            return
        if mode == "force" and "in:9" in left:
            with open(os.path.join(folder, "in"), "rb") as f:
                if f.read() == b"was here\n":
                    left.remove("in:9")  # the old output, untouched
        message = "interrupted; no output was kept" if mode in ("o", "name", "force", "stdin-o") else "interrupted"
        output = "out" if mode in ("o", "stdin-o") else "in"
        shown = re.escape("standard input" if feeder else "in.gz")
        if mode in ("o", "name", "force", "stdin-o") and "interrupted after the output was complete" in err:
            # Signalled while the finished output was synced: kept, and said so.
            message = "interrupted after the output was complete; it was kept"
            shown = f"(?:{shown}|{output})"  # the last line names the output it kept
            left = [entry for entry in left if not entry.startswith(output + ":")]
        wanted_err = re.compile(rf"^(ungz: {shown}: (warning: [^\n]*|{re.escape(message)})\n)+$")
        if "interrupted" not in err and err.count("\n") == 1:
            # The run had ended on its own (its report is on stderr) as the signal came.
            wanted_err = re.compile(rf"^ungz: {shown}: [^\n]*\n$")
            left = [entry for entry in left if entry.startswith(".")]
        problems = []
        if proc.returncode != -sig:
            problems.append(f"status {proc.returncode}")
        if not wanted_err.match(err):
            problems.append(f"stderr {err!r}")
        if left:
            problems.append(f"left {left}")
        limit = 0.2 if binary == args.ungz else 2.0
        if latency > limit:
            problems.append(f"took {latency:.3f} s to stop")
        if problems:
            differ(path, what, title, f"-{sig} within {limit} s, '{message}', nothing left", "; ".join(problems))
    finally:
        if feeder is not None:
            feeder.kill()
            feeder.wait()
        shutil.rmtree(folder, ignore_errors=True)


def has_open(pid, path):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def attack_caps(path, what, rng):
    """The address space or the processes capped: what -p 1 gives under the same cap."""
    counts["caps"] += 1
    if rng.random() < 0.5:
        megabytes = rng.choice((48, 64, 80, 100, 150, 220, 300, 450))

        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (megabytes * MiB, megabytes * MiB))
        label = f"ulimit -v {megabytes} MiB"
    else:
        processes = rng.choice((1, 2, 3, 5, 9))

        def cap():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            resource.setrlimit(resource.RLIMIT_NPROC, (processes, processes))
        label = f"as nobody, ulimit -u {processes}"
    mode = rng.choice(("t", "c", "o", "name", "stdin-pipe", "stdin-test", "stdin-stall"))
    seed = rng.randrange(1 << 30)
    expected, _, _ = run_mode(args.ungz, path, "1", mode, preexec=cap, pipe_bytes=seed)
    for threads in rng.sample(("4", "15", "64", "default"), 2):
        got, _, _ = run_mode(args.ungz, path, threads, mode, preexec=cap, pipe_bytes=seed)
        counts["comparisons"] += 1
        if got != expected:
            differ(path, f"{what}; {label}", f"{os.path.basename(path)} {label} -p {threads} {mode} seed {seed}", expected, got)


def one_round(number, bases, pool):
    rng = random.Random(f"{args.seed}-{number}")
    names = sorted(bases)
    jobs = []
    scratch = os.path.join(args.work, "inputs")
    os.makedirs(scratch, exist_ok=True)
    for name in names:
        if args.only and not any(fnmatch.fnmatch(name, pattern) for pattern in args.only.split(",")):
            continue
        with open(bases[name][0], "rb") as f:
            data = f.read()
        starts = bases[name][1]
        other_name = rng.choice(names)
        with open(bases[other_name][0], "rb") as f:
            other = f.read()
        for index in range(args.per_base):
            changed, what = mutate(data, starts, rng, other)
            path = os.path.join(scratch, f"r{number}-{name}-{index}.gz")
            with open(path, "wb") as f:
                f.write(changed)
            what = f"{name}: {what}" + (f" (other: {other_name})" if "other" in what else "")
            jobs.append(pool.submit(attack_and_remove, path, what, random.Random(rng.random())))
        del data, other
    for job in jobs:
        job.result()


def attack_and_remove(path, what, rng):
    try:
        if not args.signals_only:
            attack_input(path, what, rng)
        for _ in range(args.signals_per_input if args.signals_only else 1):
            if rng.random() < args.signal_share:
                attack_signal(path, what, rng)
        if not args.signals_only and rng.random() < args.cap_share:
            attack_caps(path, what, rng)
    except TooSlow as error:
        say(f"SLOW {os.path.basename(path)} ({what}): {error}")
    except Exception as error:  # noqa: BLE001 (the attack goes on; the fault is reported)
        say(f"ERROR attacking {path} ({what}): {error!r}")
    finally:
        os.unlink(path)


def main():
    global args
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("ungz")
    parser.add_argument("--asan")
    parser.add_argument("--builder")
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--minutes", type=float, default=0)
    parser.add_argument("--seed", default="28")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--cpus", default="", help="run on these processors only, e.g. 11-14")
    parser.add_argument("--per-base", type=int, default=3)
    parser.add_argument("--signal-share", type=float, default=0.4)
    parser.add_argument("--cap-share", type=float, default=0.25)
    parser.add_argument("--only", default="", help="bases whose names match one of these patterns, e.g. bgzf*,members-*")
    parser.add_argument("--first-round", type=int, default=0)
    parser.add_argument("--signals-only", action="store_true", help="only signals, --signals-per-input of them")
    parser.add_argument("--signals-per-input", type=int, default=10)
    parser.add_argument("--modes", default="", help="the modes besides -t, -c and -o to choose from, e.g. fifo,offset")
    parser.add_argument("--trace", action="store_true", help="a line for every comparison, not only the differing")
    parser.add_argument("--limit", type=float, default=60, help="seconds a run may take (ten times that under ASan)")
    args = parser.parse_args()
    faulthandler.register(signal.SIGUSR1, all_threads=True)
    args.ungz = os.path.realpath(args.ungz)
    args.asan = os.path.realpath(args.asan) if args.asan else None
    args.work = os.path.realpath(args.work)
    os.makedirs(args.work, exist_ok=True)
    os.chmod(args.work, 0o777)
    if args.cpus:
        chosen = set()
        for part in args.cpus.split(","):
            low, _, high = part.partition("-")
            chosen.update(range(int(low), int(high or low) + 1))
        os.sched_setaffinity(0, chosen)
    folder = os.path.join(args.work, "bases")
    make_bases(folder, args.builder)
    bases = {}
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".gz"):
            name = entry[:-3]
            starts = None
            members = os.path.join(folder, name + ".members")
            if os.path.exists(members):
                with open(members) as f:
                    starts = [int(x) for x in f.read().split()]
            bases[name] = (os.path.join(folder, entry), starts)
    deadline = time.monotonic() + args.minutes * 60 if args.minutes else None
    number = args.first_round
    with ThreadPoolExecutor(args.jobs) as pool:
        while True:
            started = time.monotonic()
            one_round(number, bases, pool)
            say(f"round {number} done in {time.monotonic() - started:.0f} s: {counts}, {differences} differences")
            number += 1
            if deadline is not None:
                if time.monotonic() > deadline:
                    break
            elif number >= args.first_round + args.rounds:
                break
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
