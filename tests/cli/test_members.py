#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Members: several in one input, from every encoder, across the input's fills, trailing zeros and
data, damaged members, -t, tar.

Usage: test_members.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zlib

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


ALPHA = sample(70_000, 1)
BETA = sample(5_000, 2)
GAMMA = b""
MEMBERS = gz(ALPHA) + gz(BETA, 1) + gz(GAMMA) + gz(ALPHA, 9)
JOINED = ALPHA + BETA + GAMMA + ALPHA


MEMBER_CASES = [
    Case("several members", ["m.gz"], {"m.gz": MEMBERS}, 0, outputs={"m": JOINED}),
    Case("trailing zeros: a note with -v", ["-v", "z.gz"], {"z.gz": MEMBERS + bytes(1024)}, 0, outputs={"z": JOINED},
         errors=["z.gz: note: 1024 trailing zero bytes after the last member (at offset %d)" % len(MEMBERS)]),
    Case("trailing garbage", ["g.gz"], {"g.gz": MEMBERS + b"\0\0PK\3\4 not a member"}, 4, outputs={"g": JOINED},
         errors=["g.gz: warning: trailing data at offset %d is not a gzip member" % len(MEMBERS)]),
    Case("trailing garbage, quiet", ["-q", "g.gz"], {"g.gz": MEMBERS + b"junk"}, 4, outputs={"g": JOINED}),
    Case("-t sound", ["-t", "m.gz", "a.gz"], {"m.gz": MEMBERS, "a.gz": gz(BETA)}, 0, absent=["m", "a"]),
    Case("-t with -c writes nothing", ["-tc", "m.gz"], {"m.gz": MEMBERS}, 0, absent=["m"]),
    Case("--test, second member damaged", ["--test", "bad.gz"],
         {"bad.gz": gz(ALPHA) + gz(BETA)[:-8] + b"\0\0\0\0" + gz(BETA)[-4:]}, 3, absent=["bad"],
         errors=["bad.gz: CRC-32 mismatch in the member at offset %d" % len(gz(ALPHA))]),
    Case("-t trailing garbage", ["-t", "g.gz"], {"g.gz": gz(BETA) + b"junk"}, 4, absent=["g"],
         errors=["g.gz: warning: trailing data"]),
    Case("-t standard input", ["-t"], {}, 0, stdin=MEMBERS),
    Case("a failure outranks a warning", ["g.gz", "bad.gz"], {"g.gz": gz(BETA) + b"junk", "bad.gz": gz(BETA)[:-3]},
         3, outputs={"g": BETA}, absent=["bad"], errors=["g.gz: warning", "bad.gz: truncated"]),
    Case("truncated later member: nothing kept", ["t.gz"], {"t.gz": gz(ALPHA) + gz(BETA)[:40]}, 3, absent=["t"],
         errors=["t.gz: truncated: the input ends inside the member at offset %d" % len(gz(ALPHA))]),
    Case("bad header of a later member", ["h.gz"], {"h.gz": gz(ALPHA) + b"\x1f\x8b\x07" + gz(BETA)[3:]}, 3,
         absent=["h"], errors=["h.gz: unsupported member header in the member at offset"]),
]


class MemberCasesTest(Sandbox):
    def test_every_case(self):
        run_cases(self, MEMBER_CASES)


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


class DataFailureTest(Sandbox):
    def test_bad_inputs_exit_3_and_leave_no_output(self):
        data = sample(200_000, 6)
        cases = [
            ("corrupt.gz", flipped(gzip.compress(data), 10, 0x06), "corrupt data"),
            ("crc.gz", bad_crc(data), "CRC-32 mismatch"),
            ("length.gz", bad_length(data), "length mismatch"),
            ("truncated.gz", gzip.compress(data)[:-5000], "truncated: the input ends inside the member at offset 0"),
            ("no-trailer.gz", gzip.compress(data)[:-8], "truncated"),
            ("text.gz", b"hello, this is plain text\n" * 100, "not in gzip format"),
            ("one-byte.gz", b"\x1f", "not in gzip format"),
            ("empty.gz", b"", "input is empty"),
        ]
        for name, content, fragment in cases:
            with self.subTest(name=name):
                self.write_input(name, content)
                status, out, err = self.run_text(name)
                self.assertEqual((status, out), (3, ""))
                self.assert_one_error_line(err, name + ": " + fragment)
                self.assertFalse(os.path.lexists(self.path(name[:-3])), "a failed output was left behind")

    def test_input_that_cannot_be_opened(self):
        os.mkdir(self.path("folder.gz"))
        for name, fragment in [("missing.gz", "cannot open"), ("folder.gz", "is a directory")]:
            with self.subTest(name=name):
                status, _, err = self.run_text(name)
                self.assertEqual(status, 2)
                self.assert_one_error_line(err, name + ": " + fragment)
                self.assertFalse(os.path.lexists(self.path(name[:-3])))

    def test_bad_standard_input_is_named(self):
        status, _, err = self.run_text("-o", "out", "-", stdin=b"plain")
        self.assertEqual(status, 3)
        self.assert_one_error_line(err, "standard input: not in gzip format")
        self.assertFalse(os.path.exists(self.path("out")))


# 3. Zero padding, as bsdtar writes it, is not worth a warning: tar -I ungz succeeds.
def zero_padded_archive_through_tar(t):
    os.mkdir(t.path("d"))
    t.write("d/notes.txt", sample(20_000, 3))
    with open(t.path("x.tgz"), "wb") as f:
        subprocess.run(["bsdtar", "czf", "-", "d"], cwd=t.dir, stdout=f, check=True)
    t.assertEqual(t.read("x.tgz")[-512:], bytes(512), "bsdtar did not pad")
    os.mkdir(t.path("out"))
    proc = subprocess.run(["tar", "-I", UNGZ, "-xf", "x.tgz", "-C", "out"], cwd=t.dir, stderr=subprocess.PIPE)
    t.assertEqual((proc.returncode, proc.stderr), (0, b""))
    t.assertEqual(t.read("out/d/notes.txt"), t.read("d/notes.txt"))
    t.assertEqual(t.run_ungz("-t", "x.tgz"), (0, b"", ""))


# 13. Members with a header CRC are decoded and their CRC-16 checked.
def header_crc_is_checked(t):
    t.write("h.gz", fhcrc_member(b"with a header CRC\n") + gz(b"second\n"))
    t.write("bad.gz", fhcrc_member(b"x", crc_delta=1))
    t.assertEqual(t.run_ungz("-c", "h.gz"), (0, b"with a header CRC\nsecond\n", ""))
    status, _, err = t.run_ungz("bad.gz")
    t.assertEqual(status, 3)
    t.assertIn("bad.gz: damaged member header: its CRC-16 does not match", err)
    t.assertFalse(os.path.exists(t.path("bad")))


MEMBER_ROWS = [
    ("3 zero padding through tar", "bsdtar", zero_padded_archive_through_tar),
    ("13 header CRC", None, header_crc_is_checked),
]

MemberRowsTest = rows_test("MemberRowsTest", MEMBER_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
