#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A FUSE file system over a directory that fails on demand, for the tests of ungz.

Usage: fault_fs.py BACKING MOUNTPOINT [--fail OP=ERRNO ...] [--slow-fsync SECONDS MARKER]

--fail makes every call of OP (link, rename, unlink, write, flush, fsync) fail with ERRNO (a
name such as EPERM). Without hard links and without rename flags (which this file system never
has), it behaves as exFAT does. --slow-fsync makes fsync create MARKER, then take SECONDS.
Runs in the foreground until unmounted.
"""
import errno
import os
import sys
import time

import fusepy


class FaultFs(fusepy.Operations):
    def __init__(self, root, failures, slow_fsync):
        self.root = root
        self.failures = failures
        self.slow_fsync = slow_fsync

    def real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def fault(self, operation):
        if operation in self.failures:
            raise fusepy.FuseOSError(self.failures[operation])

    def getattr(self, path, fh=None):
        info = os.lstat(self.real(path))
        return {key: getattr(info, key) for key in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                                                    "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def statfs(self, path):
        info = os.statvfs(self.real(path))
        return {key: getattr(info, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                    "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def mknod(self, path, mode, dev):
        os.mknod(self.real(path), mode, dev)

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def link(self, target, source):
        self.fault("link")
        os.link(self.real(source), self.real(target))

    def rename(self, old, new):
        self.fault("rename")
        os.rename(self.real(old), self.real(new))

    def unlink(self, path):
        self.fault("unlink")
        os.unlink(self.real(path))

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self.fault("write")
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        self.fault("flush")

    def fsync(self, path, datasync, fh):
        if self.slow_fsync is not None:
            seconds, marker = self.slow_fsync
            with open(marker, "w"):
                pass
            time.sleep(seconds)
        self.fault("fsync")
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    backing, mount = argv[1], argv[2]
    failures, slow_fsync = {}, None
    rest = argv[3:]
    while rest:
        if rest[0] == "--fail":
            operation, name = rest[1].split("=")
            failures[operation] = getattr(errno, name)
            rest = rest[2:]
        elif rest[0] == "--slow-fsync":
            slow_fsync = (float(rest[1]), rest[2])
            rest = rest[3:]
        else:
            sys.exit(__doc__)
    # The kernel hands a close to the daemon after close() returns: without hard_remove, a temporary
    # the tool closed and then removed at once could still count as open here and linger as
    # .fuse_hidden*, which is this file system's doing, not the tool's.
    fusepy.FUSE(FaultFs(backing, failures, slow_fsync), mount, foreground=True, hard_remove=True)


if __name__ == "__main__":
    main(sys.argv)
