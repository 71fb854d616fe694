#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Threads: a large member decoded on several threads gives what one thread gives.

Usage: test_threads.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import gzip
import hashlib
import os
import random
import shutil
import subprocess
import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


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
        cases = [(allowed[:2], [], False), (allowed[:3], [], False), (allowed[:2], ["-p", "4"], True),
                 (allowed[:4], [], True)]
        for cpus, options, threaded in cases:
            with self.subTest(cpus=len(cpus), options=options):
                proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", "trace", UNGZ,
                                       "-c", *options, "big.gz"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=120,
                                      preexec_fn=lambda cpus=cpus: os.sched_setaffinity(0, cpus))
                if proc.returncode != 0 and b"ptrace" in proc.stderr:
                    self.skipTest("strace cannot trace here")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual("clone" in self.read("trace").decode(), threaded, self.read("trace")[-300:])


if __name__ == "__main__":
    sandbox.main(globals())
