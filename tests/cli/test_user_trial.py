#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ungz as users meet it: devices, closed streams, padded archives, odd file systems, signals
during the sync, leftovers, owners, statuses, standard output, the progress line, messages,
many small files and header CRCs. One row per behaviour.

Usage: test_user_trial.py PATH_TO_UNGZ
Rows that need root, FUSE, bsdtar or strace are skipped with a message where these are missing.
"""
import fcntl
import gzip
import os
import pty
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import zlib

from cli_support import ScratchDirectory, sample

UNGZ = ""
FUSE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_fs.py")


def gz(data):
    return gzip.compress(data, compresslevel=6, mtime=0)


def fhcrc_member(data, crc_delta=0):
    """A member whose header carries a name and its CRC-16 (FHCRC)."""
    header = b"\x1f\x8b\x08\x0a" + b"\0" * 6 + b"name.txt\0"
    crc16 = (zlib.crc32(header) + crc_delta) & 0xFFFF
    body = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflate = body.compress(data) + body.flush()
    return header + struct.pack("<H", crc16) + deflate + struct.pack("<II", zlib.crc32(data), len(data))


def fuse_python():
    """An interpreter that has fusepy, or None."""
    for candidate in [sys.executable, "/usr/bin/python3"]:
        if os.path.exists(candidate) and subprocess.run([candidate, "-c", "import fusepy"],
                                                        stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    return None


def missing(requirement):
    """Why a row cannot run here, or None."""
    if requirement == "root" and os.geteuid() != 0:
        return "needs root"
    if requirement == "fuse":
        if not os.path.exists("/dev/fuse"):
            return "needs FUSE (/dev/fuse is missing)"
        if fuse_python() is None:
            return "needs python3-fusepy"
    if requirement in ("bsdtar", "strace", "tar") and shutil.which(requirement) is None:
        return f"needs {requirement}"
    if requirement == "strace" and subprocess.run(["strace", "-o", "/dev/null", "true"],
                                                  stderr=subprocess.DEVNULL).returncode != 0:
        return "strace cannot trace here (ptrace is not permitted)"
    return None


class Trial(ScratchDirectory):
    PREFIX = "ungz-trial-"

    def setUp(self):
        super().setUp()
        self.unmounts = []

    def tearDown(self):
        for unmount in self.unmounts:  # before the scratch directory goes
            unmount()
        super().tearDown()

    def run_ungz(self, *args, stdin=b"", shell_suffix=None, env=None):
        if shell_suffix is not None:
            # Through sh, for redirections such as 2>&- that Python cannot express.
            command = ["sh", "-c", 'exec "$0" "$@" ' + shell_suffix, UNGZ, *args]
        else:
            command = [UNGZ, *args]
        proc = subprocess.run(command, cwd=self.dir, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120, env=env)
        return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace")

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

    def big_input(self, name, size=6_000_000):
        """An input past the 4 MiB at which the progress line starts."""
        data = random.Random(1).randbytes(size)
        self.write(name, gzip.compress(data, compresslevel=1))
        return data


SLOW = dict(os.environ, UNGZ_PROGRESS_TEST_DELAY_MS="5", LC_ALL="C.UTF-8")


# 1. An output that is not a regular file is written into, never replaced.
def device_and_fifo_outputs_are_written_into(t):
    t.write("a.gz", gz(b"hello\n"))
    os.mkfifo(t.path("fifo"))
    os.symlink("fifo", t.path("to-fifo"))
    for args in (["-o", "fifo", "a.gz"], ["-f", "-o", "to-fifo", "a.gz"]):
        got = []
        reader = threading.Thread(target=lambda: got.append(open(t.path("fifo"), "rb").read()))
        reader.start()
        status, _, err = t.run_ungz(*args)
        reader.join(30)
        t.assertEqual((status, err, got), (0, "", [b"hello\n"]), args)
    t.assertTrue(os.path.islink(t.path("to-fifo")))
    t.assertTrue(stat_is(t.path("fifo"), "S_ISFIFO"))
    if os.geteuid() != 0:
        print("SKIP part: a device node needs root (mknod); only FIFOs were tested", file=sys.stderr)
        return
    try:
        os.mknod(t.path("null"), 0o600 | 0o020000, os.makedev(1, 3))
    except PermissionError:
        print("SKIP part: mknod is not permitted here; only FIFOs were tested", file=sys.stderr)
        return
    t.write("null.gz", gz(b"data"))
    for args in (["-o", "null", "a.gz"], ["-f", "-o", "null", "a.gz"], ["-f", "null.gz"]):
        t.assertEqual(t.run_ungz(*args)[0], 0, args)
        t.assertTrue(stat_is(t.path("null"), "S_ISCHR"), args)
    # Without -f a derived name is refused, and -f is not offered as a way to replace it.
    status, _, err = t.run_ungz("null.gz")
    t.assertEqual(status, 1)
    t.assertIn("null: output exists and is a character device", err)
    t.assertNotIn("replace", err)


def stat_is(path, test):
    import stat
    return getattr(stat, test)(os.stat(path).st_mode)


# 2. A warning with standard error closed goes nowhere, not into the output.
def closed_stderr_keeps_warnings_out_of_the_output(t):
    data = sample(5000, 2)
    # From standard input, the output is the first file opened: it would take descriptor 2.
    status, _, _ = t.run_ungz("-o", "g", "-", stdin=gz(data) + b"junk", shell_suffix="2>&-")
    t.assertEqual(status, 4)
    t.assertEqual(t.read("g"), data)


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


# 4. A file system with neither rename flags nor hard links (as exFAT) still gets its output.
def output_without_rename_noreplace_or_links(t):
    mount = t.mount_fault_fs("--fail", "link=EPERM")
    data = sample(50_000, 4)
    t.write("a.gz", gz(data))
    t.assertEqual(t.run_ungz("-o", mount + "/a", "a.gz"), (0, b"", ""))
    t.assertEqual(t.read(mount + "/a"), data)
    # Still never over an existing file.
    status, _, err = t.run_ungz("-o", mount + "/a", "a.gz")
    t.assertEqual(status, 1)
    t.assertIn("output exists", err)
    t.assertEqual(sorted(os.listdir(t.path(mount))), ["a"])


# 5. A signal while the output is synced waits for the rename, and is then reported.
def signal_during_the_sync_is_held_and_reported(t):
    marker = t.path("syncing")
    mount = t.mount_fault_fs("--slow-fsync", "2", marker)
    data = sample(100_000, 5)
    t.write("a.gz", gz(data))
    proc = subprocess.Popen([UNGZ, "-o", mount + "/a", "a.gz"], cwd=t.dir, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not os.path.exists(marker):
        t.assertIsNone(proc.poll(), "ended before the sync")
        t.assertLess(time.monotonic(), deadline)
        time.sleep(0.01)
    proc.send_signal(signal.SIGINT)
    err = proc.communicate(timeout=60)[1].decode()
    t.assertEqual(proc.returncode, -signal.SIGINT)
    t.assertEqual(err, "ungz: mnt/a: interrupted after the output was complete; it was kept\n")
    t.assertEqual(t.read(mount + "/a"), data)
    t.assertEqual(os.listdir(t.path(mount)), ["a"])


# 6. A temporary that cannot be removed is named, with what it holds.
def leftover_temporary_is_named(t):
    mount = t.mount_fault_fs("--fail", "link=EACCES", "--fail", "rename=EACCES", "--fail", "unlink=EACCES")
    t.write("a.gz", gz(b"complete"))
    status, _, err = t.run_ungz("-o", mount + "/a", "a.gz")
    t.assertEqual(status, 1)
    left = [name for name in os.listdir(t.path(mount)) if name.startswith(".a.ungz-")]
    t.assertEqual(len(left), 1)
    t.assertIn(f"{mount}/{left[0]} holds the complete data", err)
    t.assertNotIn("nothing was kept", err)


# 7. Run as root, the output keeps the input's owner and group, without set-id bits.
def owner_and_group_are_kept(t):
    t.write("a.gz", gz(b"theirs"))
    try:
        os.chown(t.path("a.gz"), 4321, 4322)
    except OSError as error:
        t.skipTest(f"cannot give a file to another owner here: {error}")
    os.chmod(t.path("a.gz"), 0o6750)
    t.assertEqual(t.run_ungz("a.gz")[0], 0)
    info = os.stat(t.path("a"))
    t.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), (4321, 4322, 0o750))


# 8. A damaged input outranks a skipped name.
def failure_outranks_skipped_name(t):
    bad = bytearray(gz(b"x" * 100))
    bad[-8] ^= 1
    t.write("crc.gz", bytes(bad))
    t.write("README", b"text")
    status, _, err = t.run_ungz("crc.gz", "README")
    t.assertEqual(status, 3)
    t.assertEqual(len(err.splitlines()), 2)


# 9. Standard output is checked to the end: its close can fail too.
def standard_output_errors_are_reported(t):
    for args in (["--help"], ["-V"]):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([UNGZ, *args], stdout=full, stderr=subprocess.PIPE)
        t.assertEqual(proc.returncode, 1, args)
        t.assertIn("ungz: standard output: write failed: No space left on device", proc.stderr.decode())
        t.assertEqual(t.run_ungz(*args, shell_suffix=">&-"), (1, b"", "ungz: standard output: is closed; nothing can "
                                                                       "be shown there\n"))
    if missing("fuse"):
        print("SKIP part: an error at close needs FUSE; only /dev/full was tested", file=sys.stderr)
        return
    mount = t.mount_fault_fs("--fail", "flush=EIO")
    t.write("a.gz", gz(b"hello"))
    out = os.open(t.path(mount + "/out"), os.O_WRONLY | os.O_CREAT, 0o644)
    proc = subprocess.run([UNGZ, "-c", "a.gz"], cwd=t.dir, stdout=out, stderr=subprocess.PIPE)
    try:
        os.close(out)
    except OSError:
        pass
    t.assertEqual(proc.returncode, 1)
    t.assertIn("ungz: standard output: write failed: Input/output error; check the device", proc.stderr.decode())


# 10. The progress line only for named files in the terminal's foreground, unless asked for.
def progress_only_in_the_foreground_for_named_files(t):
    t.big_input("big.gz")
    status, seen = t.in_pty(["big.gz"], "/dev/null", background=True, env=SLOW)
    t.assertEqual((status, seen), (0, b""), "drawn by a background job")
    os.remove(t.path("big"))
    for args, drawn in [([], False), (["--progress"], True)]:
        status, seen = t.in_pty(args, t.path("big.gz"), env=SLOW)
        t.assertEqual(status, 0)
        t.assertEqual(b"MB/s" in seen, drawn, (args, seen[-200:]))


# 11. Messages.
def write_errors_advise_by_cause(t):
    t.write("big.gz", gz(random.Random(2).randbytes(200_000)))
    proc = subprocess.run(["sh", "-c", 'ulimit -f 50; exec "$0" -o out big.gz', UNGZ], cwd=t.dir,
                          stderr=subprocess.PIPE)
    t.assertEqual(proc.returncode, 1)
    err = proc.stderr.decode()
    t.assertIn("out: write failed: File too large; the output is larger than the file-size limit", err)
    t.assertNotIn("free space", err)
    t.assertFalse(os.path.exists(t.path("out")))


def directory_in_the_outputs_place_is_refused_first(t):
    os.mkdir(t.path("dir"))
    t.write("bad.gz", b"not gzip at all")
    status, _, err = t.run_ungz("-o", "dir", "bad.gz")
    t.assertEqual((status, err), (1, "ungz: dir: is a directory; choose another output name with -o\n"))


def dot_dot_gz_has_no_name(t):
    t.write("..gz", gz(b"x"))
    status, _, err = t.run_ungz("..gz")
    t.assertEqual(status, 64)
    t.assertIn("..gz: cannot derive an output name", err)


def names_are_escaped_and_cut_on_characters(t):
    t.write("bad\x1b[2J\n.gz", b"plain")
    status, _, err = t.run_ungz("bad\x1b[2J\n.gz")
    t.assertEqual((status, err), (3, "ungz: bad\\033[2J\\n.gz: not in gzip format; check that it is a .gz file\n"))
    name = "ß" * 40 + "-tail.gz"
    t.big_input(name)
    for columns in (40, 41):
        status, seen = t.in_pty([name], "/dev/null", columns=columns, env=SLOW)
        t.assertEqual(status, 0)
        os.remove(t.path(name[:-3]))
        text = seen.decode("utf-8")  # strict: a character cut in two would not decode
        final = [piece for piece in text.split("\r") if "100%" in piece]
        t.assertTrue(final, text)
        t.assertIn("ß-tail.gz  100%", final[-1])


def compression_asked_of_a_decoder(t):
    os.mkdir(t.path("d"))
    t.write("d/f", b"data")
    proc = subprocess.run(["tar", "-I", UNGZ, "-cf", "x.tgz", "d"], cwd=t.dir, stderr=subprocess.PIPE)
    t.assertNotEqual(proc.returncode, 0)
    t.assertIn("ungz: standard input: not in gzip format; ungz only decodes", proc.stderr.decode())


def usage_wording(t):
    t.write("a.gz", gz(b"x"))
    for args, line in [(["-t", "-o", "x", "a.gz"], "-o cannot be combined with -t, which writes no output"),
                       (["a.gz", "-S"], "option -S needs a suffix; see 'ungz --help'")]:
        t.assertEqual(t.run_ungz(*args), (64, b"", "ungz: " + line + "\n"))


# 12. Many small outputs: synced together, not one by one, and each still exact.
def many_small_outputs_are_synced_together(t):
    count = 300
    for index in range(count):
        t.write(f"f{index}.gz", gz(b"line %d\n" % index))
    # An earlier input's output is a later input, and one name is given twice.
    t.write("n.gz.gz", gz(gz(b"nested")))
    names = [f"f{index}.gz" for index in range(count)] + [f"f{count - 1}.gz", "n.gz.gz", "n.gz"]
    # LeakSanitizer cannot run under ptrace; a sanitizer build is traced without it.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,syncfs", "-o", "trace", UNGZ, *names],
                          cwd=t.dir, stderr=subprocess.PIPE, env=env)
    t.assertEqual(proc.returncode, 1, proc.stderr)
    t.assertEqual(proc.stderr.decode(), f"ungz: f{count - 1}: output exists; remove it, choose another name with -o, "
                                        "or replace it with -f\n")
    for index in range(count):
        t.assertEqual(t.read(f"f{index}"), b"line %d\n" % index)
    t.assertEqual(t.read("n"), b"nested")
    with open(t.path("trace")) as f:
        calls = [line.split()[1].split("(")[0] for line in f if "(" in line]
    t.assertLessEqual(calls.count("fsync"), 2, "synced one by one")
    t.assertLessEqual(calls.count("syncfs"), 3)


def outputs_are_named_before_standard_output(t):
    # A pipe closed early ends ungz at once, by SIGPIPE: the waiting output must have its name by then.
    t.write("a.gz", gz(b"first"))
    packed = gzip.compress(random.Random(3).randbytes(3_000_000), compresslevel=1)
    proc = subprocess.Popen([UNGZ, "a.gz", "-"], cwd=t.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        try:
            proc.stdin.write(packed)
            proc.stdin.close()
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    proc.stdout.read(1000)
    proc.stdout.close()
    t.assertEqual(proc.wait(timeout=60), -signal.SIGPIPE)
    feeder.join(30)
    t.assertEqual(t.read("a"), b"first")
    t.assertEqual(sorted(os.listdir(t.dir)), ["a", "a.gz"])


# 13. Members with a header CRC are decoded and their CRC-16 checked.
def header_crc_is_checked(t):
    t.write("h.gz", fhcrc_member(b"with a header CRC\n") + gz(b"second\n"))
    t.write("bad.gz", fhcrc_member(b"x", crc_delta=1))
    t.assertEqual(t.run_ungz("-c", "h.gz"), (0, b"with a header CRC\nsecond\n", ""))
    status, _, err = t.run_ungz("bad.gz")
    t.assertEqual(status, 3)
    t.assertIn("bad.gz: damaged member header: its CRC-16 does not match", err)
    t.assertFalse(os.path.exists(t.path("bad")))


ROWS = [
    ("1 device and FIFO outputs", None, device_and_fifo_outputs_are_written_into),
    ("2 closed standard error", None, closed_stderr_keeps_warnings_out_of_the_output),
    ("3 zero padding through tar", "bsdtar", zero_padded_archive_through_tar),
    ("4 no rename flags, no hard links", "fuse", output_without_rename_noreplace_or_links),
    ("5 signal during the sync", "fuse", signal_during_the_sync_is_held_and_reported),
    ("6 leftover temporary named", "fuse", leftover_temporary_is_named),
    ("7 owner and group kept", "root", owner_and_group_are_kept),
    ("8 failure outranks a skipped name", None, failure_outranks_skipped_name),
    ("9 standard output checked", None, standard_output_errors_are_reported),
    ("10 progress where it helps", None, progress_only_in_the_foreground_for_named_files),
    ("11 write errors by cause", None, write_errors_advise_by_cause),
    ("11 directory refused before decoding", None, directory_in_the_outputs_place_is_refused_first),
    ("11 ..gz has no name", None, dot_dot_gz_has_no_name),
    ("11 names escaped and cut on characters", None, names_are_escaped_and_cut_on_characters),
    ("11 compression asked of a decoder", "tar", compression_asked_of_a_decoder),
    ("11 usage wording", None, usage_wording),
    ("12 many small outputs", "strace", many_small_outputs_are_synced_together),
    ("12 outputs named before standard output", None, outputs_are_named_before_standard_output),
    ("13 header CRC", None, header_crc_is_checked),
]


def make_test(row):
    label, requirement, check = row

    def test(self):
        reason = missing(requirement) if requirement else None
        if reason:
            print(f"SKIP: {label}: {reason}", file=sys.stderr)
            self.skipTest(reason)
        check(self)

    return test


class TrialTest(Trial):
    pass


for number, row in enumerate(ROWS):
    setattr(TrialTest, f"test_{number:02d}_" + row[2].__name__, make_test(row))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    UNGZ = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
