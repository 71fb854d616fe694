#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz on threads into every kind of output a shell hands it, and over BGZF sizes that lie.

Whatever the threads, the bytes land where -p 1 puts them: after what a file opened for appending
holds, at the offset a shared descriptor is at, after the first input's output, into a FIFO, and a
reader that leaves early ends the run as it ends -p 1's. A BGZF size field that skips a member or
points inside one is a hint the members loop does not follow: the threads must not either.

Usage: test_threaded_outputs.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import hashlib
import os
import signal
import struct
import subprocess
import threading
import zlib

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""
THREADS = ("4", "15")
BEFORE = b"bytes before\n" * 700  # 9,100 bytes: not a multiple of a page or of a window


def sized_member(data):
    """A member whose header names its size in an extra field, as BGZF writes it."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    return (b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff" + struct.pack("<HBBHH", 6, 66, 67, 2, len(body) + 25) + body +
            struct.pack("<II", zlib.crc32(data), len(data)))


def digest(data):
    return hashlib.sha256(data).hexdigest(), len(data)


class Outputs(Sandbox):

    @classmethod
    def setUpClass(cls):
        text = sample(20 << 20, 41)
        # One member the engine shares out, and many members the member threads take side by side.
        cls.one = deflate_member(text)
        cls.many = b"".join(deflate_member(text[at:at + (1 << 20)]) for at in range(0, 12 << 20, 1 << 20))

    def setUp(self):
        super().setUp()
        self.write("one.gz", self.one)
        self.write("many.gz", self.many)

    def into_file(self, threads, how, *names):
        """-c into a file that already holds bytes: appended (O_APPEND) or written from an offset of a
        descriptor opened for reading and writing, as `>>` and `1<>` open it."""
        path = self.path("out")
        self.write("out", BEFORE)
        flags = os.O_WRONLY | (os.O_APPEND if how == "append" else 0)
        fd = os.open(path, flags)
        if how == "offset":
            os.lseek(fd, 4099, os.SEEK_SET)
        try:
            proc = subprocess.run([UNGZ, "-p", threads, "-c", *names], cwd=self.dir, stdout=fd,
                                  stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(fd)
        return proc.returncode, proc.stderr.decode(), digest(self.read("out"))

    def by_name_of_stdout(self, threads, name):
        """-o /dev/stdout, standard output a file at an offset."""
        self.write("out", BEFORE)
        fd = os.open(self.path("out"), os.O_RDWR)
        os.lseek(fd, 777, os.SEEK_SET)
        try:
            proc = subprocess.run([UNGZ, "-p", threads, "-o", "/dev/stdout", name], cwd=self.dir, stdout=fd,
                                  stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(fd)
        return proc.returncode, proc.stderr.decode(), digest(self.read("out"))

    def into_fifo(self, threads, name):
        fifo = self.path("fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        reader.start()
        proc = subprocess.run([UNGZ, "-p", threads, "-o", "fifo", name], cwd=self.dir, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=120)
        reader.join(timeout=120)
        self.assertFalse(reader.is_alive(), "the FIFO was never opened")
        return proc.returncode, proc.stderr.decode(), digest(got[0])

    def into_leaving_reader(self, threads, name, take, sigpipe):
        """-c into a pipe whose reader leaves after take bytes, SIGPIPE as it comes or ignored."""
        def start():
            signal.signal(signal.SIGPIPE, signal.SIG_DFL if sigpipe else signal.SIG_IGN)
        proc = subprocess.Popen([UNGZ, "-p", threads, "-c", name], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=start)
        got = proc.stdout.read(take)
        proc.stdout.close()
        err = proc.stderr.read().decode()
        return proc.wait(timeout=120), err, digest(got)

    def assert_as_one_thread(self, run, *arguments):
        expected = run("1", *arguments)
        for threads in THREADS:
            with self.subTest(run=run.__name__, arguments=arguments, threads=threads):
                self.assertEqual(run(threads, *arguments), expected)
                self.assertEqual(sorted(set(self.files()) - {"fifo"}), ["many.gz", "one.gz", "out"] if
                                 os.path.exists(self.path("out")) else ["many.gz", "one.gz"])
        return expected

    def test_into_files_that_hold_bytes(self):
        for how in ("append", "offset"):
            for names in (["one.gz"], ["many.gz"], ["many.gz", "one.gz"], ["one.gz", "many.gz"]):
                status, err, (_, size) = self.assert_as_one_thread(self.into_file, how, *names)
                self.assertEqual((status, err), (0, ""))
                # Appended after the bytes, or from the offset over them.
                self.assertEqual(size, (len(BEFORE) if how == "append" else 4099) + len(names) * (20 << 20) -
                                 (8 << 20) * names.count("many.gz"))

    def test_by_name_of_stdout_and_into_a_fifo(self):
        for name in ("one.gz", "many.gz"):
            self.assertEqual(self.assert_as_one_thread(self.by_name_of_stdout, name)[:2], (0, ""))
            self.assertEqual(self.assert_as_one_thread(self.into_fifo, name)[:2], (0, ""))

    def test_a_reader_that_leaves_early(self):
        # Well before the end, so that whether the tool meets the closed pipe is no race.
        for name in ("one.gz", "many.gz"):
            for take, sigpipe in ((1, True), (3 << 20, True), (1, False), (5 << 20, False)):
                status, err, (_, size) = self.assert_as_one_thread(self.into_leaving_reader, name, take, sigpipe)
                self.assertEqual(size, take)
                self.assertEqual(status, -signal.SIGPIPE if sigpipe else 1, err)


class SizesThatLie(Sandbox):
    """BGZF size fields that skip the next member, or point inside their own: the members are those
    the gzip framing shows, as -p 1 decodes them."""

    def test_sizes_that_skip_or_fall_short(self):
        text = sample(12 << 20, 42)
        members = [sized_member(text[at:at + 65280]) for at in range(0, len(text), 65280)]
        starts = [0]
        for member in members:
            starts.append(starts[-1] + len(member))
        whole = b"".join(members)

        def with_size(content, index, size):
            changed = bytearray(content)
            struct.pack_into("<H", changed, starts[index] + 16, size - 1)
            return bytes(changed)

        middle = len(members) // 2
        every_other = whole
        for index in range(0, len(members) - 2, 2):
            every_other = with_size(every_other, index, starts[index + 2] - starts[index])
        cases = {
            "skips-one.gz": with_size(whole, middle, starts[middle + 2] - starts[middle]),
            "skips-every-other.gz": every_other,
            "inside-its-own.gz": with_size(whole, middle, 40),
            "one-byte-short.gz": with_size(whole, 3, starts[4] - starts[3] - 1),
            "past-the-end.gz": with_size(whole, len(members) - 1, 65535),
        }
        for name, content in cases.items():
            self.write(name, content)
            runs = []
            for threads in ("1",) + THREADS:
                with self.subTest(name=name, threads=threads):
                    proc = subprocess.run([UNGZ, "-p", threads, "-c", name], cwd=self.dir, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=120)
                    runs.append((proc.returncode, proc.stderr.decode(), digest(proc.stdout)))
                    self.assertEqual(runs[-1], runs[0])
            self.assertEqual(runs[0], (0, "", digest(text)), name)


if __name__ == "__main__":
    sandbox.main(globals())
