#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where decoded data go on disk: never over what is there without -f, atomic, synced, with the input's
owner, mode and times; devices and FIFOs written into; failures by cause.

Usage: test_outputs.py PATH_TO_UNGZ PATH_TO_MAN_PAGE
"""
import os
import random
import subprocess
import sys
import threading

import sandbox
from sandbox import *  # noqa: F401,F403 (the shared helpers and fixtures)

UNGZ = ""
MAN_PAGE = ""


BETA = sample(5_000, 2)
ALPHA = sample(70_000, 1)


OUTPUT_CASES = [
    Case("-f replaces", ["-f", "a.gz"], {"a.gz": gz(BETA)}, 0, outputs={"a": BETA}, before={"a": b"old"}),
    Case("no -f keeps", ["a.gz", "b.gz"], {"a.gz": gz(BETA), "b.gz": gz(ALPHA)}, 1, outputs={"a": b"old", "b": ALPHA},
         before={"a": b"old"}, errors=["a: output exists"]),
    Case("-f replaces a dangling link, not its target", ["-f", "a.gz"], {"a.gz": gz(BETA)}, 0, outputs={"a": BETA},
         before={"a": None}, absent=["nowhere"]),
    Case("-f never replaces the input", ["-f", "-o", "a.gz", "a.gz"], {"a.gz": gz(BETA)}, 1,
         errors=["a.gz: is the input itself"]),
]


class OutputCasesTest(Sandbox):
    def test_every_case(self):
        run_cases(self, OUTPUT_CASES)


class OutputFailureTest(Sandbox):
    def test_existing_output_is_left_untouched(self):
        self.make_gz("notes.txt.gz", sample(50_000, 5))
        self.write_input("notes.txt", b"precious")
        status, out, err = self.run_text("notes.txt.gz")
        self.assertEqual((status, out), (1, ""))
        self.assert_one_error_line(err, "ungz: notes.txt: output exists; remove it, choose another name with -o, or "
                                        "replace it with -f")
        self.assertEqual(self.read("notes.txt"), b"precious")

    def test_dangling_link_counts_as_existing(self):
        self.make_gz("a.gz", b"alpha")
        os.symlink("nowhere", self.path("a"))
        status, _, err = self.run_text("a.gz")
        self.assertEqual(status, 1)
        self.assert_one_error_line(err, "a: output exists")
        self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_missing_directory(self):
        self.make_gz("a.gz", b"alpha")
        status, _, err = self.run_text("-o", "no/such/dir/a", "a.gz")
        self.assertEqual(status, 1)
        self.assert_one_error_line(err, "no/such/dir/a: cannot create the output", "no such directory")


class StandardOutputIsTheInputTest(Sandbox):
    """Standard output opened on the input file (1<> or >>) would write over the input as it is read,
    or read its own output back: refused at every thread count, the file as it was."""

    def test_refused_and_left_as_it_was(self):
        import resource
        # Large enough to be shared out among threads; the file-size cap bounds a run that loops.
        packed = deflate_member(random.Random(17).randbytes(9 << 20), 1)
        for threads in ("1", "4", "15"):
            for how, flags in (("1<>", os.O_RDWR), (">>", os.O_WRONLY | os.O_APPEND)):
                for through_stdin in (False, True):
                    with self.subTest(threads=threads, how=how, through_stdin=through_stdin):
                        self.write("in.gz", packed)
                        output = os.open(self.path("in.gz"), flags)
                        source = open(self.path("in.gz"), "rb") if through_stdin else subprocess.DEVNULL
                        try:
                            proc = subprocess.run(
                                [UNGZ, "-p", threads, "-c"] + ([] if through_stdin else ["in.gz"]), cwd=self.dir,
                                stdin=source, stdout=output, stderr=subprocess.PIPE, timeout=120,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20)))
                        finally:
                            os.close(output)
                            if through_stdin:
                                source.close()
                        err = proc.stderr.decode(errors="replace")
                        self.assertEqual(proc.returncode, 1, err)
                        self.assert_one_error_line(err, ("standard input" if through_stdin else "in.gz") +
                                                   ": is also standard output")
                        self.assertEqual(self.read("in.gz"), packed)
                        self.assertEqual(self.files(), ["in.gz"])

    def test_other_inputs_and_devices_go_on(self):
        self.make_gz("a.gz", b"alpha\n")
        self.make_gz("b.gz", b"beta\n")
        before = self.read("a.gz")
        with open(self.path("a.gz"), "ab") as output:
            proc = subprocess.run([UNGZ, "-c", "a.gz", "b.gz"], cwd=self.dir, stdout=output, stderr=subprocess.PIPE,
                                  timeout=120)
        self.assertEqual(proc.returncode, 1)
        self.assert_one_error_line(proc.stderr.decode(), "a.gz: is also standard output")
        self.assertEqual(self.read("a.gz"), before + b"beta\n")
        # The same device on both sides is not a file written over.
        with open(os.devnull, "rb") as source, open(os.devnull, "wb") as sink:
            proc = subprocess.run([UNGZ, "-c"], stdin=source, stdout=sink, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 3)
        self.assertIn(b"input is empty", proc.stderr)


class AtomicTest(Sandbox):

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
    # Not "replace it with -f": -f does not replace what the run wrote.
    t.assertEqual(proc.stderr.decode(), f"ungz: f{count - 1}: is the output of an earlier input of this run, which "
                                        "is not replaced, even with -f; choose another output name with -o\n")
    for index in range(count):
        t.assertEqual(t.read(f"f{index}"), b"line %d\n" % index)
    t.assertEqual(t.read("n"), b"nested")
    with open(t.path("trace")) as f:
        calls = [line.split()[1].split("(")[0] for line in f if "(" in line]
    t.assertLessEqual(calls.count("fsync"), 2, "synced one by one")
    t.assertLessEqual(calls.count("syncfs"), 3)


# 29.1 As root, -f never replaces /dev/stdout, /dev/stderr or /dev/stdin, links through /proc to
# the descriptors: written through (stdout, stderr) or refused (stdin). Run over a throw-away
# /dev in a private mount namespace, so that the system's own links are never at stake.
NAMESPACE_SCRIPT = r"""
set -u
mount -t tmpfs -o size=64k tmpfs /dev
for n in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${n%%:*}" "/dev/${n#*:}"; done
"$UNGZ" -f -o /dev/stdout a.gz > out.stdout 2> err.stdout; echo "stdout $?" >> results
"$UNGZ" -f -o /dev/stderr a.gz 2> out.stderr; echo "stderr $?" >> results
"$UNGZ" -f -o /dev/stdin a.gz < other 2> err.stdin; echo "stdin $?" >> results
for n in stdin stdout stderr; do
  if [ -L "/dev/$n" ] && [ "$(readlink "/dev/$n")" = "/proc/self/fd/$(case $n in stdin) echo 0;; stdout) echo 1;; \
     *) echo 2;; esac)" ]; then echo "link $n kept" >> results; else echo "link $n replaced" >> results; fi
done
"""


def dev_links_are_never_replaced_even_as_root(t):
    t.write("a.gz", gz(b"through the link\n"))
    t.write("other", b"standard input's file")
    proc = subprocess.run(["unshare", "-m", "sh", "-c", NAMESPACE_SCRIPT], cwd=t.dir, env=dict(os.environ, UNGZ=UNGZ),
                          stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    t.assertEqual(proc.returncode, 0, proc.stderr)
    t.assertEqual(t.read("results").decode().splitlines(),
                  ["stdout 0", "stderr 0", "stdin 1", "link stdin kept", "link stdout kept", "link stderr kept"])
    t.assertEqual((t.read("out.stdout"), t.read("err.stdout")), (b"through the link\n", b""))
    t.assertEqual(t.read("out.stderr"), b"through the link\n")
    t.assertIn(b"/dev/stdin: names standard input", t.read("err.stdin"))
    t.assertEqual(t.read("other"), b"standard input's file")
    t.assertTrue(os.path.islink("/dev/stdout") or not os.path.lexists("/dev/stdout"), "the system's /dev changed")


# 29.1, for any user: a link of one's own to /proc/self/fd/1, replaced with -f, is written through.
def own_link_to_standard_output_is_written_through(t):
    t.write("a.gz", gz(b"data\n"))
    os.symlink("/proc/self/fd/1", t.path("to-stdout"))
    with open(t.path("file"), "wb") as out:
        proc = subprocess.run([UNGZ, "-f", "-o", "to-stdout", "a.gz"], cwd=t.dir, stdout=out, stderr=subprocess.PIPE)
    t.assertEqual((proc.returncode, proc.stderr), (0, b""))
    t.assertEqual(t.read("file"), b"data\n")
    t.assertEqual(os.readlink(t.path("to-stdout")), "/proc/self/fd/1")
    # A link to a file that another process has open is not replaced either.
    t.write("held", b"held open")
    with open(t.path("held"), "rb") as held:
        os.symlink(f"/proc/{os.getpid()}/fd/{held.fileno()}", t.path("theirs"))
        status, _, err = t.run_ungz("-f", "-o", "theirs", "a.gz")
    t.assertEqual(status, 1, err)
    t.assertIn("theirs: is a link to a file that a process has open", err)
    t.assertTrue(os.path.islink(t.path("theirs")))
    t.assertEqual(t.read("held"), b"held open")


# 29.2 -o /dev/stdout, /dev/fd/1 and /proc/self/fd/1, standard output redirected to a file,
# write there as the shell's > does; >> appends; /dev/stderr likewise.
def standard_output_by_name_is_written_into(t):
    t.write("a.gz", gz(b"named\n"))
    for name in ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"]:
        for mode, before in [("wb", b""), ("ab", b"kept\n")]:
            with t.subTest(name=name, mode=mode):
                t.write("file", before)
                with open(t.path("file"), mode) as out:
                    proc = subprocess.run([UNGZ, "-o", name, "a.gz"], cwd=t.dir, stdout=out, stderr=subprocess.PIPE)
                t.assertEqual((proc.returncode, proc.stderr), (0, b""))
                t.assertEqual(t.read("file"), before + b"named\n")
    with open(t.path("err"), "wb") as err:
        proc = subprocess.run([UNGZ, "-o", "/dev/stderr", "a.gz"], cwd=t.dir, stderr=err)
    t.assertEqual((proc.returncode, t.read("err")), (0, b"named\n"))
    # Standard input, output and error on one file (/dev/null here, a terminal often): the name
    # says which it is.
    proc = subprocess.run([UNGZ, "-o", "/dev/stdout", "a.gz"], cwd=t.dir, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    t.assertEqual((proc.returncode, proc.stderr), (0, b""))
    # Closed, standard output holds the /dev/null ungz put there: the data would be lost.
    status, _, err = t.run_ungz("-o", "/dev/stdout", "a.gz", shell_suffix=">&-")
    t.assertEqual((status, err), (1, "ungz: /dev/stdout: names standard output, which is closed; give ungz "
                                     "somewhere to write, or choose another output name with -o\n"))
    t.assertEqual(sorted(os.listdir(t.dir)), ["a.gz", "err", "file"])


# 29.5 An output path of 4,090 bytes (under PATH_MAX) is decoded: the temporary beside it is
# made and named relative to its directory; a name longer than NAME_MAX is blamed on its length.
def long_output_paths(t):
    data = sample(3000, 29)
    t.write("a.gz", gz(data))
    parts = ["d" * 200] * 20
    os.makedirs(t.path("/".join(parts)))
    output = "/".join(parts) + "/" + "o" * (4090 - len("/".join(parts)) - 1)
    t.assertEqual(len(output), 4090)
    t.assertEqual(t.run_ungz("-o", output, "a.gz"), (0, b"", ""))
    # Read relative to the scratch directory: with its own path in front, the name is past PATH_MAX.
    where = os.open(t.dir, os.O_RDONLY | os.O_DIRECTORY)
    try:
        with open(os.open(output, os.O_RDONLY, dir_fd=where), "rb") as f:
            t.assertEqual(f.read(), data)
        t.assertEqual(os.listdir(os.open("/".join(parts), os.O_RDONLY | os.O_DIRECTORY, dir_fd=where)),
                      [output.rsplit("/", 1)[1]])
    finally:
        os.close(where)
    status, _, err = t.run_ungz("-o", "n" * 256, "a.gz")
    t.assertEqual(status, 1)
    t.assertIn("cannot create the output: its name is too long", err)
    t.assertNotIn("writable place", err)
    # A name of 255 bytes is fine: the temporary's name is cut to fit.
    t.assertEqual(t.run_ungz("-o", "m" * 255, "a.gz"), (0, b"", ""))
    t.assertEqual(t.read("m" * 255), data)


# Each waiting output holds its file and its directory open: with few descriptors allowed, fewer
# wait, and every output still gets its name.
def few_open_files_allowed(t):
    import resource
    count = 150
    for index in range(count):
        t.write(f"f{index}.gz", gz(b"line %d\n" % index))
    proc = subprocess.run([UNGZ, *[f"f{index}.gz" for index in range(count)]], cwd=t.dir, stderr=subprocess.PIPE,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64)), timeout=120)
    t.assertEqual((proc.returncode, proc.stderr), (0, b""))
    t.assertEqual([t.read(f"f{index}") for index in range(count)], [b"line %d\n" % index for index in range(count)])


OUTPUT_ROWS = [
    ("1 device and FIFO outputs", None, device_and_fifo_outputs_are_written_into),
    ("4 no rename flags, no hard links", "fuse", output_without_rename_noreplace_or_links),
    ("6 leftover temporary named", "fuse", leftover_temporary_is_named),
    ("7 owner and group kept", "root", owner_and_group_are_kept),
    ("11 write errors by cause", None, write_errors_advise_by_cause),
    ("11 directory refused before decoding", None, directory_in_the_outputs_place_is_refused_first),
    ("12 many small outputs", "strace", many_small_outputs_are_synced_together),
    ("29.1 /dev links never replaced, as root", "namespace", dev_links_are_never_replaced_even_as_root),
    ("29.1 a link to /proc/self/fd/1 written through", None, own_link_to_standard_output_is_written_through),
    ("29.2 -o /dev/stdout into a redirected file", None, standard_output_by_name_is_written_into),
    ("29.5 long output paths", None, long_output_paths),
    ("29.5 few open files allowed", None, few_open_files_allowed),
]

OutputRowsTest = rows_test("OutputRowsTest", OUTPUT_ROWS)


if __name__ == "__main__":
    sandbox.main(globals())
