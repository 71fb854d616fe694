#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz on threads against ungz -p 1: cut and damaged members, signals, threads that cannot start.

Whatever the threads, a run gives the statuses, messages, bytes and files on disk that -p 1 gives.

Usage: test_threads.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import zlib

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""



def repeated_member(segment, count):
    """One member whose deflate data are segment's, compressed once and flushed, count times over:
    a large member made fast."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    compressed = compressor.compress(segment) + compressor.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(segment, crc)
    trailer = struct.pack("<II", crc, (len(segment) * count) & 0xFFFFFFFF)
    # The end: a final fixed block with no data (its end code is seven zero bits).
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + compressed * count + b"\x03\x00" + trailer



def opened(pid, path):
    """Whether process pid has path open."""
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fds, name)) == path:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


class ThreadsCase(Sandbox):

    def run_ungz(self, *args, preexec_fn=None):
        proc = subprocess.run([UNGZ, *args], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120, preexec_fn=preexec_fn)
        return proc.returncode, proc.stdout, proc.stderr.decode()

    def outcome(self, name, threads, mode, preexec_fn=None, verbose=True):
        """Status, messages, a digest of the output and the files left, for one run."""
        loud = ["-v"] if verbose else []
        if mode == "-t":
            status, out, err = self.run_ungz(*loud, "-t", "-p", threads, name, preexec_fn=preexec_fn)
        elif mode == "-c":
            status, out, err = self.run_ungz(*loud, "-c", "-p", threads, name, preexec_fn=preexec_fn)
        else:
            status, out, err = self.run_ungz(*loud, "-p", threads, "-o", "out", name, preexec_fn=preexec_fn)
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

    def test_members_of_small_blocks_cut_or_damaged(self):
        # Blocks of a few hundred bytes (zlib's smallest memory, its smallest window), Huffman
        # codes only, filtered: the threads meet the fault, and one thread ends the member from
        # the last block they confirmed, writing what -p 1 writes.
        text = self.text[: 12 << 20]
        shapes = (("m1", 6, 15, 1, zlib.Z_DEFAULT_STRATEGY), ("w9m1", 6, 9, 1, zlib.Z_DEFAULT_STRATEGY),
                  ("huffman", 6, 15, 8, zlib.Z_HUFFMAN_ONLY), ("filtered", 6, 15, 8, zlib.Z_FILTERED))
        for name, level, wbits, mem_level, strategy in shapes:
            compressor = zlib.compressobj(level, zlib.DEFLATED, 16 + wbits, mem_level, strategy)
            member = compressor.compress(text) + compressor.flush()
            fill = len(member) // 2 // 32768 * 32768
            damaged = bytearray(member)
            damaged[len(member) - 300] ^= 0x24
            inputs = {"cut-100": member[:-100], "cut-5": member[:-5], "cut-at-a-fill": member[: fill + 3],
                      "damaged": bytes(damaged)}
            for label, data in inputs.items():
                with self.subTest(shape=name, input=label):
                    self.write("small.gz", data)
                    status = self.assert_as_one_thread("small.gz", threads=("2", "4", "15"))[0]
                    self.assertEqual(status, 3)

    def test_stored_compressed_data_at_the_end_of_a_member(self):
        # Compressed data that zlib leaves stored: block headers in its payload pass the finder,
        # and the last chunk's guess starts at one of them.
        inner = b"".join(deflate_member(sample(1 << 20, seed), 9) for seed in range(6))
        self.write("stored-tail.gz", deflate_member(self.text[:12 << 20] + inner))
        status = self.assert_as_one_thread("stored-tail.gz")[0]
        self.assertEqual(status, 0)


class ManyMembersTest(ThreadsCase):
    """Files of many members, decoded side by side: what -p 1 says and writes, whatever follows them."""

    @classmethod
    def setUpClass(cls):
        text = sample(12 << 20, 32)
        cls.sized = b"".join(sized_member(text[at:at + 65280]) for at in range(0, len(text), 65280))
        cls.plain = b"".join(deflate_member(text[at:at + (1 << 20)]) for at in range(0, len(text), 1 << 20))
        cls.sized_starts = []
        at = 0
        while at < len(cls.sized):
            cls.sized_starts.append(at)
            at += struct.unpack_from("<H", cls.sized, at + 16)[0] + 1

    def test_sized_and_plain_members(self):
        for name, content in (("sized.gz", self.sized), ("plain.gz", self.plain)):
            self.write(name, content)
            self.assertEqual(self.assert_as_one_thread(name)[0], 0)

    def test_what_follows_and_damage(self):
        middle = self.sized_starts[len(self.sized_starts) // 2]
        cases = [
            ("zeros.gz", self.sized + bytes(1000), 0),
            ("garbage.gz", self.plain + b"not gzip", 4),
            ("cut.gz", self.sized[:middle + 300], 3),
            ("damaged.gz", flipped(self.sized, middle + 200, 0x21), 3),
            ("crc.gz", flipped(self.sized, self.sized_starts[-3] - 7, 0x01), 3),
        ]
        for name, content, want in cases:
            self.write(name, content)
            self.assertEqual(self.assert_as_one_thread(name, threads=("4",))[0], want, name)

    def peak_megabytes(self, *args):
        # Started from a small process of its own: a child forked from this one, which holds the
        # test's data, would count them as its own.
        measure = ("import os, sys\n"
                   "pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ)\n"
                   "_, status, usage = os.wait4(pid, 0)\n"
                   "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n")
        proc = subprocess.run([sys.executable, "-c", measure, UNGZ, *args], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, text=True)
        status, peak = proc.stdout.split()
        self.assertEqual(status, "0", proc.stderr)
        return int(peak) / 1024

    def test_memory_bounded_per_thread(self):
        # Members of nearly a run's whole output, stored members whose input the runs ahead hold,
        # and members larger than a run, each given a slot grown for it (12 and 30 MiB of output):
        # at most 16 MiB a thread and 64 MiB besides.
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's own memory is not the tool's")
        cases = [
            ("large-runs.gz", deflate_member(sample(7 << 20, 33)) * 16),
            ("stored-runs.gz", deflate_member(random.Random(33).randbytes(7 << 19), 0) * 16),
            ("grown-runs.gz", deflate_member(sample(12 << 20, 34)) * 20),
            ("largest-runs.gz", deflate_member(sample(30 << 20, 35)) * 8),
        ]
        for name, content in cases:
            self.write(name, content)
            for threads in (4, 15):
                with self.subTest(name=name, threads=threads):
                    self.assertLessEqual(self.peak_megabytes("-t", "-p", str(threads), name), 16 * threads + 64)


class ThreadsTest(Sandbox):
    @classmethod
    def setUpClass(cls):
        cls.noise = random.Random(5).randbytes(5_000_000)
        cls.text = gzip.compress(sample(20_000_000, 7))

    def test_threads_give_what_one_thread_gives(self):
        # Members of 4 MiB and more compressed go through the threads; what those leave to one
        # thread (stored data, all after a member of one chunk, a damaged member) is read from
        # the file at its offset. Outputs, statuses and messages are those of -p 1.
        noise, text = self.noise, self.text
        self.assertGreater(len(text), 4 << 20)
        cases = [
            ("stored.gz", gzip.compress(noise) + b"xyz"),
            ("after-small.gz", text + gzip.compress(b"tail\n") + gzip.compress(noise) + b"\x1f"),
            ("damaged.gz", flipped(text, len(text) * 3 // 4, 0x24)),
            ("zeros-after.gz", text + bytes(600)),
        ]
        for name, content in cases:
            with self.subTest(name=name):
                self.write_input(name, content)
                runs = []
                for threads in ("1", "4"):
                    output = name + ".p" + threads
                    status, out, err = self.run_text("-v", "-p", threads, "-o", output, name)
                    # A digest: a failure message that showed megabytes would take minutes.
                    kept = hashlib.sha256(self.read(output)).hexdigest() if os.path.exists(self.path(output)) else None
                    runs.append((status, out, err.replace(output, "OUTPUT"), kept))
                self.assertEqual(runs[0], runs[1])

    def test_default_threads_follow_the_processors_allowed(self):
        # With fewer than four processors to run on, the default is one thread, which starts no
        # other; told -p 4, or given four, the same file is decoded on threads.
        if shutil.which("strace") is None or not hasattr(os, "sched_setaffinity"):
            self.skipTest("needs strace and sched_setaffinity")
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 4:
            self.skipTest("needs four processors")
        self.write_input("big.gz", self.text + gzip.compress(self.noise, compresslevel=0))
        self.assertGreaterEqual(len(self.inputs["big.gz"]), 8 << 20)

        def clones(cpus, options):
            proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", "trace", UNGZ,
                                   "-c", *options, "big.gz"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=120,
                                  preexec_fn=lambda: os.sched_setaffinity(0, cpus))
            if proc.returncode != 0 and b"ptrace" in proc.stderr:
                self.skipTest("strace cannot trace here")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            trace = self.read("trace").decode()
            return len(re.findall(r"^\d+ +clone3?\(", trace, re.MULTILINE)), trace[-300:]

        # -p 1 starts no thread of the tool's own: the clones it shows are an emulator's (qemu-i386
        # starts one of its own), none when the tool runs natively.
        baseline, _ = clones(allowed[:4], ["-p", "1"])
        cases = [(allowed[:2], [], False), (allowed[:3], [], False), (allowed[:2], ["-p", "4"], True),
                 (allowed[:4], [], True)]
        for cpus, options, threaded in cases:
            with self.subTest(cpus=len(cpus), options=options):
                count, tail = clones(cpus, options)
                self.assertEqual(count > baseline, threaded, tail)


class SignalTest(ThreadsCase):
    """A signal ends a run on threads as it ends one on one thread: at once, with nothing left."""

    def test_signals_end_every_mode_and_leave_nothing(self):
        data = repeated_member(sample(8 << 20, 31), 40)
        self.write("big.gz", data)
        full = len(sample(8 << 20, 31)) * 40
        for mode in ("-t", "-c", "-o"):
            for threads in ("1", "4", "15"):
                for sig in (signal.SIGINT, signal.SIGTERM):
                    with self.subTest(mode=mode, threads=threads, signal=sig):
                        self.interrupt(mode, threads, sig, full)

    def interrupt(self, mode, threads, sig, full):
        args = [UNGZ, "-p", threads] + (["-o", "out"] if mode == "-o" else [mode]) + ["big.gz"]
        proc = subprocess.Popen(args, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if mode == "-o":
            # Once the temporary is there, the decoding has begun.
            while not any(name.startswith(".out.ungz-") for name in os.listdir(self.dir)):
                self.assertIsNone(proc.poll(), "finished before it could be interrupted")
                time.sleep(0.005)
        else:
            # Once the input is open, the handlers are in place (they come first); an emulator
            # takes long enough to start that a fixed wait would signal it before then.
            input_path = os.path.realpath(os.path.join(self.dir, "big.gz"))
            while proc.poll() is None and not opened(proc.pid, input_path):
                time.sleep(0.001)
        self.assertIsNone(proc.poll(), "finished before it could be interrupted")
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, -sig, err)
        message = "interrupted; no output was kept" if mode == "-o" else "interrupted"
        self.assertEqual(err.decode(), f"ungz: big.gz: {message}\n")
        self.assertLess(len(out), full)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.gz"], "a temporary or an output was left")


class FewerThreadsTest(ThreadsCase):
    """Address space for only some threads and buffers: fewer threads, the same result, and a note
    only under -v."""

    def test_capped_address_space(self):
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's shadow memory does not fit under a cap")
        if missing("native"):
            self.skipTest(missing("native") + ", which reserves the guest's whole address space under the cap")
        self.write("text.gz", deflate_member(sample(24 << 20, 33)))
        expected = self.outcome("text.gz", "1", "-o", verbose=False)
        self.assertEqual(expected[0], 0)
        expected_verbose = self.outcome("text.gz", "1", "-o")
        note = re.compile(r"ungz: text\.gz: note: (\d+) of the (\d+) threads could not be started or given memory; "
                          r"decoded on (fewer|one thread), with the same output\n")
        # The default, many threads, and caps from room for all of them down to room for one.
        for megabytes in (None, 600, 450, 300, 150, 100, 75):
            def cap(megabytes=megabytes):
                if megabytes is not None:
                    resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            for threads in ("15", "64"):
                with self.subTest(megabytes=megabytes, threads=threads):
                    self.assertEqual(self.outcome("text.gz", threads, "-o", preexec_fn=cap, verbose=False), expected)
                    status, err, digest, size, files = self.outcome("text.gz", threads, "-o", preexec_fn=cap)
                    self.assertEqual((status, digest, size, files), expected_verbose[:1] + expected_verbose[2:])
                    found = note.search(err)
                    self.assertEqual(note.sub("", err), expected_verbose[1])
                    if found:
                        self.assertEqual(int(found.group(2)), int(threads))
                        self.assertTrue(0 < int(found.group(1)) <= int(threads), err)
                        self.assertEqual(found.group(3) == "one thread", found.group(1) == found.group(2), err)
                    # Room for a few threads' buffers at the most: 64 cannot all have theirs.
                    if megabytes == 75 and threads == "64":
                        self.assertIsNotNone(found, err)

    def test_caps_between_some_buffers_and_their_threads(self):
        # A narrow band: room for some piece buffers but not for the threads' stacks, so the engine
        # falls back to one thread while its buffers would still be held. -p 1 decodes under every
        # one of these caps, whole members and cut ones alike.
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's shadow memory does not fit under a cap")
        if missing("native"):
            self.skipTest(missing("native") + ", which reserves the guest's whole address space under the cap")
        whole = deflate_member(sample(40 << 20, 28, vocabulary=600), level=1)
        self.write("whole.gz", whole)
        self.write("cut.gz", whole[:len(whole) * 2 // 3])
        for name in ("whole.gz", "cut.gz"):
            expected = self.outcome(name, "1", "-t", verbose=False)
            self.assertEqual(expected[0], 0 if name == "whole.gz" else 3)
            for megabytes in range(96, 324, 4):
                def cap(megabytes=megabytes):
                    resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
                self.assertEqual(self.outcome(name, "1", "-t", preexec_fn=cap, verbose=False), expected)
                for threads in ("15", "64"):
                    with self.subTest(name=name, megabytes=megabytes, threads=threads):
                        self.assertEqual(self.outcome(name, threads, "-t", preexec_fn=cap, verbose=False), expected)



def fake_starts_member(text, stored_megabytes):
    """1 MiB of text compressed, then stored blocks whose payload carries a dynamic block header
    every 4 KiB: the finder accepts one right after every chunk start."""
    start = text[:1 << 20]
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    head = compressor.compress(start) + compressor.flush(zlib.Z_SYNC_FLUSH)
    dynamic = zlib.compressobj(6, zlib.DEFLATED, -15).compress(text[1 << 20:])[:120]
    payload = ((dynamic + text[:4096 - len(dynamic)]) * 16)[:65535]
    block = b"\x00" + struct.pack("<HH", len(payload), 0xFFFF ^ len(payload)) + payload
    count = (stored_megabytes << 20) // len(payload)
    crc = zlib.crc32(start)
    for _ in range(count):
        crc = zlib.crc32(payload, crc)
    return (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + head + block * count + b"\x03\x00" +
            struct.pack("<II", crc, (len(start) + count * len(payload)) & 0xFFFFFFFF))


# Runs its arguments with standard output to /dev/null; prints the wait status and the peak
# resident size in KiB on standard error.
PEAK_OF_CHILD = """
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(status, usage.ru_maxrss, file=sys.stderr)
"""


class MemoryTest(ThreadsCase):
    """Resident memory within 16 MiB a thread and 64 MiB, whatever the member's shape."""

    def test_peak_resident_memory_is_bounded(self):
        if sanitized(UNGZ):
            self.skipTest("a sanitizer's own memory is not the tool's")
        text = sample(40 << 20, 35)
        shapes = {
            "text": lambda: deflate_member(text),
            "zeros": lambda: deflate_member(bytes(512 << 20), 9),
            "many-members": lambda: b"".join(deflate_member(text[k << 20:(k + 2) << 20]) for k in range(0, 36, 2)),
            "fake-starts": lambda: fake_starts_member(text, 48),
            "repeated": lambda: repeated_member(text[:8 << 20], 24),
        }
        for name, make in shapes.items():
            self.write(name + ".gz", make())
        for name in ("text", "zeros", "many-members", "fake-starts", "repeated"):
            for threads in (2, 4, 15):
                with self.subTest(shape=name, threads=threads):
                    # The tool started by a fresh interpreter: a child's peak counts from what it
                    # was forked with, and this process holds the data it made.
                    launcher = subprocess.run(
                        [sys.executable, "-c", PEAK_OF_CHILD, UNGZ, "-c", "-p", str(threads), name + ".gz"],
                        cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, check=True)
                    status, peak = map(int, launcher.stderr.split())
                    self.assertEqual(status, 0)
                    bound = (16 * threads + 64) << 20
                    self.assertLessEqual(peak << 10, bound, f"{peak >> 10} MiB")
            os.unlink(self.path(name + ".gz"))

class FileOutputTest(ThreadsCase):
    """To a file the threads store their pieces at their offsets themselves: a file that cannot
    grow, at any size, fails as at -p 1, with its message, and leaves nothing."""

    @classmethod
    def setUpClass(cls):
        cls.text = sample(20 << 20, 32)
        cls.member = deflate_member(cls.text)

    @staticmethod
    def file_size_limit(size):
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    def test_a_file_size_limit_anywhere(self):
        self.write("whole.gz", self.member)
        # Cut: its output ends about 13 MiB in, where -p 1 reports the cut; a limit before that
        # is met first.
        self.write("cut.gz", self.member[:len(self.member) * 2 // 3])
        for name in ("whole.gz", "cut.gz"):
            statuses = set()
            for limit in (1, 32768, 5 << 20, (9 << 20) + 37 * 1024, len(self.text) - 1):
                expected = self.outcome(name, "1", "-o", preexec_fn=self.file_size_limit(limit))
                statuses.add(expected[0])
                self.assertEqual(expected[4], sorted(["whole.gz", "cut.gz"]))
                for threads in ("4", "15"):
                    with self.subTest(name=name, limit=limit, threads=threads):
                        self.assertEqual(self.outcome(name, threads, "-o", preexec_fn=self.file_size_limit(limit)),
                                         expected)
            self.assertEqual(statuses, {1} if name == "whole.gz" else {1, 3})
        status, _, err = self.run_ungz("-p", "15", "-o", "out", "whole.gz", preexec_fn=self.file_size_limit(5 << 20))
        self.assertEqual((status, err), (1, "ungz: out: write failed: File too large; the output is larger than "
                                            "the file-size limit (ulimit -f) or the file system allows\n"))

    def test_an_io_error(self):
        # Through FUSE, every write failing.
        self.write("whole.gz", self.member)
        mount = self.mount_fault_fs("--fail", "write=EIO")
        for threads in ("1", "4", "15"):
            with self.subTest(threads=threads):
                status, _, err = self.run_ungz("-p", threads, "-o", mount + "/out", "whole.gz")
                self.assertEqual((status, err), (1, f"ungz: {mount}/out: write failed: Input/output error; check the "
                                                    "device\n"))
                self.assertEqual(os.listdir(self.path(mount)), [])

    def test_a_full_disk_anywhere(self):
        mount = self.path("small")
        os.mkdir(mount)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", mount],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here (needs root); the disk-full case was not tested")
        try:
            self.write("whole.gz", self.member)  # 20 MiB of output into 16
            self.write("fits.gz", deflate_member(self.text[:15 << 20]))
            for name, status in (("whole.gz", 1), ("fits.gz", 0)):
                for threads in ("1", "4", "15"):
                    with self.subTest(name=name, threads=threads):
                        got, _, err = self.run_ungz("-p", threads, "-o", "small/out", name)
                        self.assertEqual(got, status, err)
                        if status == 1:
                            self.assertEqual(err, "ungz: small/out: write failed: No space left on device; free "
                                                  "space and try again\n")
                            self.assertEqual(os.listdir(mount), [])
                        else:
                            with open(os.path.join(mount, "out"), "rb") as out:
                                self.assertEqual(out.read(), self.text[:15 << 20])
                            os.unlink(os.path.join(mount, "out"))
        finally:
            subprocess.run(["umount", mount])


if __name__ == "__main__":
    sandbox.main(globals())
