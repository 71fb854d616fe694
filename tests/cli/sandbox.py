# SPDX-License-Identifier: MIT
"""What the ungz test scripts share: sample data, members built to order, a scratch directory
per test with the ways to run ungz in it, and tables of rows.

Each test_TOPIC.py is run as: test_TOPIC.py PATH_TO_UNGZ PATH_TO_MAN_PAGE [unittest arguments].
A row that needs something this machine lacks (root, FUSE, a tool) says so on stderr and is
skipped with that reason; the others run.
"""
import fcntl
import gzip
import os
import pty
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import zlib

UNGZ = ""
MAN_PAGE = ""
FILL = 32768  # what the decoder takes from its input at a time
FUSE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_fs.py")
SLOW = dict(os.environ, UNGZ_PROGRESS_TEST_DELAY_MS="5", LC_ALL="C.UTF-8")


def sample(size, seed, vocabulary=400):
    """Text-like bytes that compress well but not trivially."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 9)))
             for _ in range(vocabulary)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def gz(data, level=6):
    return gzip.compress(data, compresslevel=level, mtime=0)


def sized_member(data):
    """A member whose header names its size in an extra field, as BGZF writes it."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    return (b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff" + struct.pack("<HBBHH", 6, 66, 67, 2, len(body) + 25) + body +
            struct.pack("<II", zlib.crc32(data), len(data)))


def deflate_member(data, level=6):
    """A gzip member from zlib's compressor at level."""
    compressor = zlib.compressobj(level, zlib.DEFLATED, 31)
    return compressor.compress(data) + compressor.flush()


def sanitized(program):
    """Whether the tool was built with a sanitizer, whose own memory and address space are not the
    tool's."""
    with open(program, "rb") as f:
        binary = f.read()
    return b"__asan_init" in binary or b"__tsan_init" in binary


def member_of_size(size, data):
    """A member of exactly size bytes: data in stored blocks, padded with an FEXTRA field."""
    body = zlib.compressobj(0, zlib.DEFLATED, -15)
    deflate = body.compress(data) + body.flush()
    fixed = 10 + len(deflate) + 8
    extra = size - fixed - 2
    assert 0 <= extra < 65536, "size out of reach for this data"
    header = b"\x1f\x8b\x08\x04" + b"\0" * 6 + struct.pack("<H", extra) + b"x" * extra
    return header + deflate + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def fhcrc_member(data, crc_delta=0):
    """A member whose header carries a name and its CRC-16 (FHCRC)."""
    header = b"\x1f\x8b\x08\x0a" + b"\0" * 6 + b"name.txt\0"
    crc16 = (zlib.crc32(header) + crc_delta) & 0xFFFF
    body = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflate = body.compress(data) + body.flush()
    return header + struct.pack("<H", crc16) + deflate + struct.pack("<II", zlib.crc32(data), len(data))


def named_member(data, name, mtime):
    """A member whose header carries a name (FNAME, bytes as given) and a modification time."""
    return (b"\x1f\x8b\x08\x08" + struct.pack("<I", mtime) + b"\x00\x03" + name + b"\0" +
            gzip.compress(data, mtime=mtime)[10:])


def corrupt_body(data):
    packed = bytearray(gzip.compress(data))
    for at in range(20, len(packed) - 8, 97):
        packed[at] ^= 0x5A
    return bytes(packed)


def flipped(data, index, mask):
    changed = bytearray(data)
    changed[index] ^= mask
    return bytes(changed)


def bad_crc(data):
    return flipped(gzip.compress(data), -8, 1)


def bad_length(data):
    return flipped(gzip.compress(data), -4, 1)


def stat_is(path, test):
    import stat
    return getattr(stat, test)(os.stat(path).st_mode)


def fuse_python():
    """An interpreter that has fusepy, or None."""
    for candidate in [sys.executable, "/usr/bin/python3"]:
        if os.path.exists(candidate) and subprocess.run([candidate, "-c", "import fusepy"],
                                                        stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    return None


# The emulator the tool runs under (qemu-i386 where the kernel runs no 32-bit program), or None.
EMULATOR = os.environ.get("QXUNGZ_TEST_EMULATOR") or None


def missing(requirement):
    """Why a row cannot run here, or None."""
    if requirement == "native" and EMULATOR:
        return f"the tool runs under {os.path.basename(EMULATOR)}"
    if requirement == "root" and os.geteuid() != 0:
        return "needs root"
    if requirement == "namespace":
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            return "needs root and unshare, for a private mount namespace over a throw-away /dev"
        if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            return "unshare -m is not permitted here"
    if requirement == "other user":
        if os.geteuid() != 0:
            return "needs root, to run ungz as another user"
    if requirement == "fuse":
        if not os.path.exists("/dev/fuse"):
            return "needs FUSE (/dev/fuse is missing)"
        if fuse_python() is None:
            return "needs python3-fusepy"
    if requirement in ("bsdtar", "strace", "tar", "tmux") and shutil.which(requirement) is None:
        return f"needs {requirement}"
    if requirement == "strace" and subprocess.run(["strace", "-o", "/dev/null", "true"],
                                                  stderr=subprocess.DEVNULL).returncode != 0:
        return "strace cannot trace here (ptrace is not permitted)"
    return None


def skip_part(reason):
    """A part of a row that cannot run here, said where the run is read."""
    print(f"SKIP part: {reason}", file=sys.stderr)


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


class Sandbox(unittest.TestCase):
    """A test with a directory of its own, removed afterwards, and the ways to run ungz in it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="ungz-test-")
        self.dir = self.tmp.name
        self.inputs = {}  # name -> bytes, checked unchanged after every run_text
        self.unmounts = []

    def tearDown(self):
        for unmount in self.unmounts:  # before the scratch directory goes
            unmount()
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self):
        return sorted(os.listdir(self.dir))

    def write_input(self, name, data):
        """A file that every run_text checks is still there, unchanged."""
        self.write(name, data)
        self.inputs[name] = data

    def make_gz(self, name, data):
        self.write_input(name, gzip.compress(data))
        return data

    def run_ungz(self, *args, stdin=b"", shell_suffix=None, env=None, **kwargs):
        """(status, stdout bytes, stderr text)."""
        if shell_suffix is not None:
            # Through sh, for redirections such as 2>&- that Python cannot express.
            command = ["sh", "-c", 'exec "$0" "$@" ' + shell_suffix, UNGZ, *args]
        else:
            command = [UNGZ, *args]
        proc = subprocess.run(command, cwd=self.dir, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120, env=env, **kwargs)
        return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace")

    def run_text(self, *args, stdin=None):
        """(status, stdout text, stderr text), the inputs checked unchanged."""
        status, out, err = self.run_ungz(*args, stdin=stdin)
        for name, data in self.inputs.items():
            self.assertTrue(os.path.exists(self.path(name)), f"input {name} was deleted")
            self.assertEqual(self.read(name), data, f"input {name} was changed")
        return status, out.decode(), err

    def assert_one_error_line(self, stderr, *fragments):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, f"expected one line on stderr, got {stderr!r}")
        self.assertTrue(lines[0].startswith("ungz: "), lines[0])
        self.assertTrue(stderr.endswith("\n"))
        for fragment in fragments:
            self.assertIn(fragment, lines[0])

    def mount_fault_fs(self, *options):
        """Mounts fault_fs.py over a fresh directory; returns the mount point."""
        backing, mount = self.path("backing"), self.path("mnt")
        os.mkdir(backing)
        os.mkdir(mount)
        daemon = subprocess.Popen([fuse_python(), FUSE_SCRIPT, backing, mount, *options], stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.ismount(mount):
            if daemon.poll() is not None or time.monotonic() > deadline:
                daemon.kill()
                lines = daemon.stderr.read().decode().strip().splitlines() or ["no word from fusepy"]
                reason = f"cannot mount a FUSE file system here (it needs root or fusermount): {lines[-1]}"
                print(f"SKIP: {reason}", file=sys.stderr)
                self.skipTest(reason)
            time.sleep(0.05)

        def unmount():
            for command in (["umount", mount], ["fusermount3", "-u", mount], ["fusermount", "-u", mount]):
                if shutil.which(command[0]) and subprocess.run(command, stderr=subprocess.DEVNULL).returncode == 0:
                    break
            daemon.wait(timeout=20)

        self.unmounts.append(unmount)
        return "mnt"

    def in_pty(self, args, stdin_path, columns=120, background=False, env=None):
        """Runs ungz with standard error on a terminal, standard output to /dev/null; returns
        (status, what the terminal received). background: in a process group of its own, not the
        terminal's foreground group."""
        pid, master = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                child = os.fork()
                if child == 0:
                    if background:
                        os.setpgid(0, 0)
                    os.chdir(self.dir)
                    os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
                    os.dup2(os.open("/dev/null", os.O_WRONLY), 1)
                    os.execve(UNGZ, [UNGZ, *args], env or os.environ)
                _, status = os.waitpid(child, 0)
                os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
            finally:
                os._exit(127)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), seen

    def run_on_terminal(self, args, stdin_tty, stdout_tty, feed=b""):
        """Runs ungz with standard input, output or both on a terminal; returns (status, stderr,
        what the terminal received)."""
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

    def start_paused(self, *args, data=None, **popen):
        """Starts ungz on a FIFO input that pauses halfway, once part of the output is written;
        returns (process, fifo, data, name of the temporary)."""
        data = data if data is not None else random.Random(10).randbytes(3_000_000)
        packed = gz(data, 1)
        fifo = SlowFifo(self.path("slow.gz"), packed[: len(packed) // 2], packed[len(packed) // 2:])
        proc = subprocess.Popen([UNGZ, *args, "slow.gz"], cwd=self.dir, stderr=subprocess.PIPE, **popen)
        deadline = time.monotonic() + 60
        while True:
            temporaries = [n for n in self.files() if n.startswith(".slow.ungz-")]
            if temporaries and os.path.getsize(self.path(temporaries[0])) > 0:
                break
            self.assertIsNone(proc.poll(), "ungz ended before the input paused")
            self.assertLess(time.monotonic(), deadline, "no partial output appeared")
            time.sleep(0.01)
        return proc, fifo, data, temporaries[0]

    def big_input(self, name, size=6_000_000):
        """An input past the 4 MiB at which the progress line starts."""
        data = random.Random(1).randbytes(size)
        self.write(name, gzip.compress(data, compresslevel=1))
        return data


class Case:
    """One run of ungz in a fresh directory: its arguments, the files before it, and what must
    come out."""

    def __init__(self, label, args, inputs, status, stdin=b"", stdout=b"", outputs=None, absent=(), errors=(),
                 before=None):
        self.label, self.args, self.inputs, self.status = label, args, inputs, status
        self.stdin, self.stdout, self.outputs, self.absent = stdin, stdout, outputs or {}, absent
        self.errors = errors  # fragments, one line of stderr each, in order
        self.before = before or {}  # files that stand there before the run; None: a dangling link


def run_cases(test, cases):
    """Each case in a directory of its own: the status, standard output, one line of stderr per
    expected fragment, the outputs, the absent names, the inputs unchanged and no stray file."""
    for case in cases:
        with test.subTest(case.label), tempfile.TemporaryDirectory(prefix="ungz-case-") as where:
            test.dir = where
            for name, data in {**case.inputs, **case.before}.items():
                if data is None:
                    os.symlink("nowhere", test.path(name))
                else:
                    test.write(name, data)
            if case.stdout is None:
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run([UNGZ, *case.args], cwd=where, stdout=full, stderr=subprocess.PIPE,
                                          timeout=120)
                status, out, err = proc.returncode, b"", proc.stderr.decode()
            else:
                status, out, err = test.run_ungz(*case.args, stdin=case.stdin)
            test.assertEqual(status, case.status, err)
            if case.stdout is not None:
                test.assertEqual(out, case.stdout)
            lines = err.splitlines()
            test.assertEqual(len(lines), len(case.errors), err)
            for line, fragment in zip(lines, case.errors):
                test.assertIn("ungz: " + fragment, line)
            for name, data in case.outputs.items():
                test.assertEqual(test.read(name), data, name)
            for name in case.absent:
                test.assertFalse(os.path.lexists(test.path(name)), name)
            for name, data in case.inputs.items():
                test.assertEqual(test.read(name), data, f"input {name} changed")
            expected = set(case.inputs) | set(case.before) | set(case.outputs)
            test.assertEqual(set(os.listdir(where)), expected, "stray files")


def rows_test(name, rows, base=Sandbox):
    """A TestCase with one test per row (label, requirement or None, check(test)); a row whose
    requirement is missing is skipped with the reason, said on stderr."""

    def make_test(row):
        label, requirement, check = row

        def test(self):
            reason = missing(requirement) if requirement else None
            if reason:
                print(f"SKIP: {label}: {reason}", file=sys.stderr)
                self.skipTest(reason)
            check(self)

        return test

    # Named after the script that holds the rows, where a reader of the run looks for them.
    cls = type(name, (base,), {"__module__": sys._getframe(1).f_globals["__name__"]})
    for number, row in enumerate(rows):
        setattr(cls, f"test_{number:02d}_" + row[2].__name__, make_test(row))
    return cls


def main(module_globals):
    """Runs the tests of the calling script with UNGZ and MAN_PAGE from its arguments."""
    global UNGZ, MAN_PAGE
    if len(sys.argv) < 3:
        sys.exit(module_globals.get("__doc__") or __doc__)
    UNGZ = os.path.abspath(sys.argv[1])
    MAN_PAGE = os.path.abspath(sys.argv[2])
    module_globals["UNGZ"], module_globals["MAN_PAGE"] = UNGZ, MAN_PAGE
    unittest.main(module=module_globals["__name__"], argv=[sys.argv[0], "-v"] + sys.argv[3:])
