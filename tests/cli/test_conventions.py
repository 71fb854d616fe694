#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz in scripts and pipelines: members, trailing data, standard streams, test mode, atomic
outputs, suffixes, skipped names, write failures, signals and tar.

Usage: test_conventions.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import io
import os
import pty
import random
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import zlib

from cli_support import ScratchDirectory, sample

UNGZ = ""
MAN_PAGE = ""
FILL = 32768  # what the decoder takes from its input at a time


def gz(data, level=6):
    return gzip.compress(data, compresslevel=level, mtime=0)


def member_of_size(size, data):
    """A member of exactly size bytes: data in stored blocks, padded with an FEXTRA field."""
    body = zlib.compressobj(0, zlib.DEFLATED, -15)
    deflate = body.compress(data) + body.flush()
    fixed = 10 + len(deflate) + 8
    extra = size - fixed - 2
    assert 0 <= extra < 65536, "size out of reach for this data"
    header = b"\x1f\x8b\x08\x04" + b"\0" * 6 + struct.pack("<H", extra) + b"x" * extra
    return header + deflate + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


class Sandbox(ScratchDirectory):
    PREFIX = "ungz-conv-"

    def files(self):
        return sorted(os.listdir(self.dir))

    def run_ungz(self, *args, stdin=b"", **kwargs):
        proc = subprocess.run([UNGZ, *args], cwd=self.dir, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, **kwargs)
        return proc.returncode, proc.stdout, proc.stderr.decode()


ALPHA = sample(70_000, 1)
BETA = sample(5_000, 2)
GAMMA = b""


class Case:
    def __init__(self, label, args, inputs, status, stdin=b"", stdout=b"", outputs=None, absent=(), errors=(),
                 before=None):
        self.label, self.args, self.inputs, self.status = label, args, inputs, status
        self.stdin, self.stdout, self.outputs, self.absent = stdin, stdout, outputs or {}, absent
        self.errors = errors  # fragments, one line of stderr each, in order
        self.before = before or {}  # files that stand there before the run


MEMBERS = gz(ALPHA) + gz(BETA, 1) + gz(GAMMA) + gz(ALPHA, 9)
JOINED = ALPHA + BETA + GAMMA + ALPHA

CASES = [
    Case("several members", ["m.gz"], {"m.gz": MEMBERS}, 0, outputs={"m": JOINED}),
    Case("trailing zeros: a note with -v", ["-v", "z.gz"], {"z.gz": MEMBERS + bytes(1024)}, 0, outputs={"z": JOINED},
         errors=["z.gz: note: 1024 trailing zero bytes after the last member (at offset %d)" % len(MEMBERS)]),
    Case("trailing garbage", ["g.gz"], {"g.gz": MEMBERS + b"\0\0PK\3\4 not a member"}, 4, outputs={"g": JOINED},
         errors=["g.gz: warning: trailing data at offset %d is not a gzip member" % len(MEMBERS)]),
    Case("trailing garbage, quiet", ["-q", "g.gz"], {"g.gz": MEMBERS + b"junk"}, 4, outputs={"g": JOINED}),
    Case("-c", ["-c", "m.gz"], {"m.gz": MEMBERS}, 0, stdout=JOINED, absent=["m"]),
    Case("--stdout, several inputs concatenated", ["--stdout", "a.gz", "b.gz"], {"a.gz": gz(ALPHA), "b.gz": gz(BETA)},
         0, stdout=ALPHA + BETA, absent=["a", "b"]),
    Case("no file: standard input to standard output", [], {}, 0, stdin=MEMBERS, stdout=JOINED),
    Case("- : standard input to standard output", ["-"], {}, 0, stdin=gz(BETA), stdout=BETA),
    Case("-o - is standard output", ["-o", "-", "a.gz"], {"a.gz": gz(BETA)}, 0, stdout=BETA, absent=["a"]),
    Case("-o names a file for standard input", ["-o", "named", "-"], {}, 0, stdin=gz(BETA), outputs={"named": BETA}),
    Case("-d", ["-d", "a.gz"], {"a.gz": gz(BETA)}, 0, outputs={"a": BETA}),
    Case("-dc", ["-dc", "a.gz"], {"a.gz": gz(BETA)}, 0, stdout=BETA, absent=["a"]),
    Case("--decompress --keep -k", ["--decompress", "--keep", "-k", "a.gz"], {"a.gz": gz(BETA)}, 0,
         outputs={"a": BETA}),
    Case("-t sound", ["-t", "m.gz", "a.gz"], {"m.gz": MEMBERS, "a.gz": gz(BETA)}, 0, absent=["m", "a"]),
    Case("-t with -c writes nothing", ["-tc", "m.gz"], {"m.gz": MEMBERS}, 0, absent=["m"]),
    Case("--test, second member damaged", ["--test", "bad.gz"],
         {"bad.gz": gz(ALPHA) + gz(BETA)[:-8] + b"\0\0\0\0" + gz(BETA)[-4:]}, 3, absent=["bad"],
         errors=["bad.gz: CRC-32 mismatch in the member at offset %d" % len(gz(ALPHA))]),
    Case("-t trailing garbage", ["-t", "g.gz"], {"g.gz": gz(BETA) + b"junk"}, 4, absent=["g"],
         errors=["g.gz: warning: trailing data"]),
    Case("-t standard input", ["-t"], {}, 0, stdin=MEMBERS),
    Case("-f replaces", ["-f", "a.gz"], {"a.gz": gz(BETA)}, 0, outputs={"a": BETA}, before={"a": b"old"}),
    Case("no -f keeps", ["a.gz", "b.gz"], {"a.gz": gz(BETA), "b.gz": gz(ALPHA)}, 1, outputs={"a": b"old", "b": ALPHA},
         before={"a": b"old"}, errors=["a: output exists"]),
    Case("-f replaces a dangling link, not its target", ["-f", "a.gz"], {"a.gz": gz(BETA)}, 0, outputs={"a": BETA},
         before={"a": None}, absent=["nowhere"]),
    Case("-f never replaces the input", ["-f", "-o", "a.gz", "a.gz"], {"a.gz": gz(BETA)}, 1,
         errors=["a.gz: is the input itself"]),
    Case("suffixes in any letter case", ["UP.GZ", "b.Gz", "c.TGZ", "d.tGz"],
         {"UP.GZ": gz(BETA), "b.Gz": gz(ALPHA), "c.TGZ": gz(BETA), "d.tGz": gz(GAMMA)}, 0,
         outputs={"UP": BETA, "b": ALPHA, "c.tar": BETA, "d.tar": GAMMA}),
    Case("-S SUF", ["-S", ".zz", "x.zz", "y.gz"], {"x.zz": gz(BETA), "y.gz": gz(ALPHA)}, 0,
         outputs={"x": BETA, "y": ALPHA}),
    Case("--suffix=SUF, any case", ["--suffix=_Z", "x_z"], {"x_z": gz(BETA)}, 0, outputs={"x": BETA}),
    Case("underivable names are skipped", ["a.gz", "c.z", "g.tgz", ".gz"],
         {"a.gz": gz(ALPHA), "c.z": gz(BETA), "g.tgz": gz(BETA), ".gz": gz(BETA)}, 64,
         outputs={"a": ALPHA, "g.tar": BETA}, absent=["c"],
         errors=["c.z: cannot derive an output name", ".gz: cannot derive an output name"]),
    Case("a failure outranks a warning", ["g.gz", "bad.gz"], {"g.gz": gz(BETA) + b"junk", "bad.gz": gz(BETA)[:-3]},
         3, outputs={"g": BETA}, absent=["bad"], errors=["g.gz: warning", "bad.gz: truncated"]),
    Case("truncated later member: nothing kept", ["t.gz"], {"t.gz": gz(ALPHA) + gz(BETA)[:40]}, 3, absent=["t"],
         errors=["t.gz: truncated: the input ends inside the member at offset %d" % len(gz(ALPHA))]),
    Case("bad header of a later member", ["h.gz"], {"h.gz": gz(ALPHA) + b"\x1f\x8b\x07" + gz(BETA)[3:]}, 3,
         absent=["h"], errors=["h.gz: unsupported member header in the member at offset"]),
    Case("write failure on standard output", ["-c", "m.gz"], {"m.gz": MEMBERS}, 1, stdout=None,
         errors=["standard output: write failed: No space left on device"]),
]


class RowsTest(Sandbox):
    def test_every_row(self):
        for case in CASES:
            with self.subTest(case.label), tempfile.TemporaryDirectory(prefix="ungz-case-") as where:
                self.dir = where
                for name, data in {**case.inputs, **case.before}.items():
                    if data is None:
                        os.symlink("nowhere", self.path(name))
                    else:
                        self.write(name, data)
                if case.stdout is None:
                    with open("/dev/full", "wb") as full:
                        proc = subprocess.run([UNGZ, *case.args], cwd=where, stdout=full, stderr=subprocess.PIPE,
                                              timeout=120)
                    status, out, err = proc.returncode, b"", proc.stderr.decode()
                else:
                    status, out, err = self.run_ungz(*case.args, stdin=case.stdin)
                self.assertEqual(status, case.status, err)
                if case.stdout is not None:
                    self.assertEqual(out, case.stdout)
                lines = err.splitlines()
                self.assertEqual(len(lines), len(case.errors), err)
                for line, fragment in zip(lines, case.errors):
                    self.assertIn("ungz: " + fragment, line)
                for name, data in case.outputs.items():
                    self.assertEqual(self.read(name), data, name)
                for name in case.absent:
                    self.assertFalse(os.path.lexists(self.path(name)), name)
                for name, data in case.inputs.items():
                    self.assertEqual(self.read(name), data, f"input {name} changed")
                expected = set(case.inputs) | set(case.before) | set(case.outputs)
                self.assertEqual(set(self.files()), expected, "stray files")

    def test_help_and_man_page_document_members_warnings_and_statuses(self):
        help_text = self.run_ungz("--help")[1].decode()
        with open(MAN_PAGE, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        for text in [help_text, page]:
            for fragment in ["member", "trailing", "warning", ".ungz-", "terminal", "mode"]:
                self.assertIn(fragment, text)
        self.assertRegex(page, r"(?m)^\.B 4$")


class TerminalTest(Sandbox):
    """Standard input or output on a terminal: refused without -f."""

    def run_on_terminal(self, args, stdin_tty, stdout_tty, feed=b""):
        master, slave = pty.openpty()
        stdin = slave if stdin_tty else subprocess.PIPE
        stdout = slave if stdout_tty else subprocess.PIPE
        proc = subprocess.Popen([UNGZ, *args], cwd=self.dir, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        os.close(slave)
        if not stdin_tty:
            proc.stdin.write(feed)
            proc.stdin.close()
        err = proc.stderr.read().decode()
        proc.stderr.close()
        proc.wait(timeout=60)
        seen = b""
        if stdout_tty:
            try:
                while True:
                    chunk = os.read(master, 65536)
                    if not chunk:
                        break
                    seen += chunk
            except OSError:
                pass
        os.close(master)
        return proc.returncode, err, seen

    def test_refusals_and_force(self):
        self.write("a.gz", gz(b"hello\n"))
        status, err, _ = self.run_on_terminal([], stdin_tty=True, stdout_tty=False)
        self.assertEqual(status, 64)
        self.assertIn("standard input is a terminal", err)
        status, err, seen = self.run_on_terminal(["-c", "a.gz"], stdin_tty=False, stdout_tty=True)
        self.assertEqual((status, seen), (64, b""))
        self.assertIn("standard output is a terminal", err)
        status, err, seen = self.run_on_terminal(["-cf", "a.gz"], stdin_tty=False, stdout_tty=True)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(b"hello", seen)
        # A file output or a test does not care where standard output goes.
        status, err, _ = self.run_on_terminal(["-t", "a.gz"], stdin_tty=False, stdout_tty=True)
        self.assertEqual((status, err), (0, ""))


def encoders():
    """(name, command that compresses stdin to stdout) for every encoder on this machine."""
    found = []
    for level in (1, 6, 9):
        found.append((f"python gzip {level}", lambda data, level=level: gz(data, level)))
    for strategy in (zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
        def compress(data, strategy=strategy):
            obj = zlib.compressobj(6, zlib.DEFLATED, 31, 9, strategy)
            return obj.compress(data) + obj.flush()
        found.append((f"zlib strategy {strategy}", compress))
    # Each compresses the file named last to standard output.
    tools = {
        "zopfli": ["zopfli", "-c", "--i5"],
        "libdeflate-gzip": ["libdeflate-gzip", "-c", "-12"],
        "pigz": ["pigz", "-c", "-11"],
    }

    def run_tool(data, command):
        with tempfile.TemporaryDirectory() as where:
            source = os.path.join(where, "d")
            with open(source, "wb") as f:
                f.write(data)
            packed = subprocess.run([*command, source], stdout=subprocess.PIPE, check=True).stdout
        assert packed[:2] == b"\x1f\x8b", command
        return packed

    for name, command in tools.items():
        if shutil.which(command[0]):
            found.append((name, lambda data, command=command: run_tool(data, command)))
        else:
            print(f"SKIP part: {command[0]} is not installed; its members were not tested", file=sys.stderr)
    if shutil.which("7z"):
        def seven(data):
            with tempfile.TemporaryDirectory() as where:
                source = os.path.join(where, "d")
                with open(source, "wb") as f:
                    f.write(data)
                subprocess.run(["7z", "a", "-tgzip", "-mx=9", os.path.join(where, "d.gz"), source],
                               stdout=subprocess.DEVNULL, check=True)
                with open(os.path.join(where, "d.gz"), "rb") as f:
                    return f.read()
        found.append(("7z", seven))
    else:
        print("SKIP part: 7z is not installed; its members were not tested", file=sys.stderr)
    return found


class EncodersTest(Sandbox):
    def test_members_of_every_encoder_joined_with_cat(self):
        pieces = [sample(40_000, 3), random.Random(4).randbytes(50_000), b"", b"a" * 100_000, sample(333, 5)]
        parts, expected = [], b""
        for index, (name, compress) in enumerate(encoders()):
            data = pieces[index % len(pieces)]
            self.write(f"part{index}.gz", compress(data))
            parts.append(f"part{index}.gz")
            expected += data
        with open(self.path("all.gz"), "wb") as out:
            subprocess.run(["cat", *parts], cwd=self.dir, stdout=out, check=True)
        status, out, err = self.run_ungz("-c", "all.gz")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, expected)
        self.assertEqual(self.run_ungz("-t", "all.gz")[0], 0)


class FillBoundaryTest(Sandbox):
    def test_members_that_straddle_the_input_fills(self):
        first_data = sample(20_000, 6)
        second_data = sample(3_000, 7)
        second = gzip.compress(second_data)
        # The first member ends this many bytes from the end of the first fill: the second
        # member's header then starts in the last bytes of a fill or is split across two.
        for end in [FILL - 20, FILL - 11, FILL - 10, FILL - 9, FILL - 2, FILL - 1, FILL, FILL + 1, FILL + 3,
                    2 * FILL - 4, 2 * FILL]:
            with self.subTest(end=end):
                first = member_of_size(end, first_data)
                self.assertEqual(len(first), end)
                for tail in [second, second + bytes(FILL - (end + len(second)) % FILL)]:
                    self.write("s.gz", first + tail)
                    code, out, err = self.run_ungz("-c", "s.gz")
                    self.assertEqual(code, 0, err)
                    self.assertEqual(out, first_data + second_data)
                # Trailing zeros that end exactly at a fill, and garbage at its first byte.
                self.write("z.gz", first + bytes((FILL - end % FILL) or FILL))
                code, out, err = self.run_ungz("-v", "-c", "z.gz")
                self.assertEqual((code, out), (0, first_data))
                self.assertIn("trailing zero bytes", err)
                self.write("g.gz", first + b"X" + bytes(10))
                code, out, err = self.run_ungz("-c", "g.gz")
                self.assertEqual((code, out), (4, first_data))
                self.assertIn(f"trailing data at offset {end} ", err)


class TarTest(Sandbox):
    def test_tar_runs_ungz_to_decompress(self):
        if shutil.which("tar") is None:
            self.skipTest("tar is not installed")
        files = {"top.txt": sample(10_000, 8), "dir/inner.bin": random.Random(9).randbytes(70_000), "dir/empty": b""}
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as archive:
            for name, data in files.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
        tar = buffer.getvalue()
        # Two members, as appended archives and parallel compressors make.
        self.write("x.tar.gz", gz(tar[:30_000]) + gz(tar[30_000:]))
        os.mkdir(self.path("out"))
        proc = subprocess.run(["tar", "-I", UNGZ, "-xf", "x.tar.gz", "-C", "out"], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        for name, data in files.items():
            self.assertEqual(self.read(os.path.join("out", name)), data, name)


class SlowFifo:
    """A fifo whose writer sends head, then waits for release() before sending the rest."""

    def __init__(self, path, head, rest):
        os.mkfifo(path)
        self.path, self.head, self.rest = path, head, rest
        self.go_on = threading.Event()
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def feed(self):
        try:
            with open(self.path, "wb") as f:
                f.write(self.head)
                f.flush()
                self.go_on.wait(120)
                f.write(self.rest)
        except (BrokenPipeError, OSError):
            pass

    def release(self):
        self.go_on.set()
        self.thread.join(60)


class AtomicTest(Sandbox):
    def start_paused(self, *args, data=None):
        data = data if data is not None else random.Random(10).randbytes(3_000_000)
        packed = gz(data, 1)
        fifo = SlowFifo(self.path("slow.gz"), packed[: len(packed) // 2], packed[len(packed) // 2:])
        proc = subprocess.Popen([UNGZ, *args, "slow.gz"], cwd=self.dir, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while True:
            temporaries = [n for n in self.files() if n.startswith(".slow.ungz-")]
            if temporaries and os.path.getsize(self.path(temporaries[0])) > 0:
                break
            self.assertIsNone(proc.poll(), "ungz ended before the input paused")
            self.assertLess(time.monotonic(), deadline, "no partial output appeared")
            time.sleep(0.01)
        return proc, fifo, data, temporaries[0]

    def test_signals_leave_nothing_under_the_final_name(self):
        for number in [signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE]:
            with self.subTest(signal.Signals(number).name):
                proc, fifo, _, _ = self.start_paused()
                proc.send_signal(number)
                err = proc.communicate(timeout=60)[1].decode()
                fifo.release()
                self.assertEqual(proc.returncode, -number, err)
                self.assertIn("slow.gz: interrupted; no output was kept", err)
                self.assertEqual(self.files(), ["slow.gz"])
                os.remove(self.path("slow.gz"))

    def test_sigkill_leaves_only_a_visible_temporary(self):
        proc, fifo, _, temporary = self.start_paused()
        proc.kill()
        proc.communicate(timeout=60)
        fifo.release()
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertFalse(os.path.lexists(self.path("slow")))
        self.assertRegex(temporary, r"^\.slow\.ungz-\w{6}$")
        self.assertEqual(self.files(), [temporary, "slow.gz"])

    def test_an_output_that_appears_meanwhile_is_not_replaced(self):
        for force, status in [(False, 1), (True, 0)]:
            with self.subTest(force=force):
                proc, fifo, data, _ = self.start_paused(*(["-f"] if force else []))
                self.write("slow", b"theirs")
                fifo.release()
                err = proc.communicate(timeout=60)[1].decode()
                self.assertEqual(proc.returncode, status, err)
                self.assertEqual(self.read("slow"), data if force else b"theirs")
                if not force:
                    self.assertIn("slow: output exists (it appeared while decoding)", err)
                self.assertEqual(self.files(), ["slow", "slow.gz"])
                os.remove(self.path("slow"))
                os.remove(self.path("slow.gz"))

    def test_a_fifo_input_gives_a_new_file_its_default_mode(self):
        proc, fifo, data, _ = self.start_paused()
        fifo.release()
        err = proc.communicate(timeout=60)[1].decode()
        self.assertEqual((proc.returncode, err), (0, ""))
        self.assertEqual(self.read("slow"), data)
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(os.stat(self.path("slow")).st_mode & 0o777, 0o666 & ~mask)


class DiskFullTest(Sandbox):
    def test_a_full_disk_is_a_write_failure(self):
        mount = self.path("small")
        os.mkdir(mount)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here (needs root); the disk-full case was not tested")
        try:
            # Full in a block of a later member, and at the last flush of a member.
            for label, packed in [("inside a block", gz(b"a" * 1000) + gz(random.Random(11).randbytes(400_000))),
                                  ("last flush", gz(random.Random(12).randbytes(250_000)) + gz(b"b" * 20_000))]:
                with self.subTest(label):
                    self.write("big.gz", packed)
                    status, _, err = self.run_ungz("-o", "small/big", "big.gz")
                    self.assertEqual(status, 1, err)
                    self.assertEqual(err, "ungz: small/big: write failed: No space left on device; free space and "
                                          "try again\n")
                    self.assertEqual(os.listdir(mount), [])
        finally:
            subprocess.run(["umount", mount])


class ClosedPipeTest(Sandbox):
    def test_c_into_a_closed_pipe_ends_quietly(self):
        self.write("big.gz", gz(random.Random(13).randbytes(2_000_000), 1))
        for inherit_ignored in [False, True]:
            with self.subTest(sigpipe_ignored_by_parent=inherit_ignored):
                proc = subprocess.Popen([UNGZ, "-c", "big.gz"], cwd=self.dir, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, restore_signals=not inherit_ignored)
                proc.stdout.read(1000)
                proc.stdout.close()
                err = proc.stderr.read().decode()
                proc.stderr.close()
                proc.wait(timeout=60)
                self.assertEqual(err, "")
                self.assertEqual(proc.returncode, -signal.SIGPIPE)
                self.assertEqual(self.files(), ["big.gz"])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    UNGZ = os.path.abspath(sys.argv[1])
    MAN_PAGE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
