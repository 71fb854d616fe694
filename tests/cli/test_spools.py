#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The spool of a pipe decoded on threads, in a TMPDIR that fills up part way, is read-only, or is
a file: whatever the spool could hold, the status, messages and bytes are those of -p 1, and the
spool's file system is left empty.

Usage: test_spools.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import hashlib
import os
import random
import subprocess
import sys

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


class SpoolPlacesTest(Sandbox):

    @classmethod
    def setUpClass(cls):
        rng = random.Random(28)
        # Text and incompressible stretches (dynamic and stored blocks): about 20 MB in, past
        # the 8 MiB from which a pipe is decoded on threads and past every spool below.
        parts = []
        for k in range(10):
            parts += [sample(3 << 20, 60 + k), rng.randbytes(1 << 20)]
        cls.member = deflate_member(b"".join(parts), 6)
        # Shorter than what is read before the threads are judged: decoded on one thread from
        # the spool, then from the pipe.
        cls.short = deflate_member(sample(2 << 20, 59) + rng.randbytes(2 << 20), 6)

    def mount_tmpfs(self, name, megabytes, read_only=False):
        point = self.path(name)
        os.mkdir(point)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes}m", "tmpfs", point], check=True)
        self.unmounts.append(lambda: subprocess.run(["umount", "-l", point], check=False))
        if read_only:
            subprocess.run(["mount", "-o", "remount,ro", point], check=True)
        return point

    def from_pipe(self, name, threads, env=None):
        feeder = subprocess.Popen(["cat", name], cwd=self.dir, stdout=subprocess.PIPE)
        proc = subprocess.run([UNGZ, "-p", threads, "-c", "-"], cwd=self.dir, stdin=feeder.stdout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, env=env)
        feeder.stdout.close()
        feeder.wait()
        return proc.returncode, proc.stderr.decode(), hashlib.sha256(proc.stdout).hexdigest(), len(proc.stdout)

    def test_as_one_thread_whatever_the_spool_holds(self):
        reason = missing("root")
        if reason:
            self.skipTest(reason + ", to mount the small file systems")
        self.assertGreater(len(self.member), 16 << 20)
        self.write("whole.gz", self.member)
        self.write("cut.gz", self.member[:len(self.member) * 2 // 3])
        self.write("short.gz", self.short)
        self.write("a-file", b"not a directory")
        self.assertGreater(len(self.short), 2 << 20)
        self.assertLess(len(self.short), 8 << 20)
        # From 1 and 4 MiB on, the spool fills while the first bytes are judged.
        places = {f"fills at {size} MiB": self.mount_tmpfs(f"tmp{size}", size) for size in (1, 4, 9, 12, 16)}
        places["read-only"] = self.mount_tmpfs("readonly", 16, read_only=True)
        places["a file"] = self.path("a-file")
        for name in ("whole.gz", "cut.gz", "short.gz"):
            expected = self.from_pipe(name, "1")
            self.assertEqual(expected[0], 3 if name == "cut.gz" else 0, expected[1])
            for place, folder in places.items():
                for threads in ("4", "15"):
                    with self.subTest(name=name, place=place, threads=threads):
                        got = self.from_pipe(name, threads, env=dict(os.environ, TMPDIR=folder))
                        self.assertEqual(got, expected)
                        if os.path.isdir(folder):
                            self.assertEqual(os.listdir(folder), [])
                            usage = os.statvfs(folder)
                            self.assertEqual(usage.f_bfree, usage.f_blocks, "the spool's blocks are given back")


if __name__ == "__main__":
    sandbox.main(globals())
