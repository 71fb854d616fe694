// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qxungz {

#if defined(_WIN32)

// 0x8581 and 0x180: write-only, create, exclusive, untranslated, not inherited; owner read and
// write. An inheritable handle would let a child process that another thread of the host starts
// meanwhile hold the file open, and the removal after a failure would then fail.
int32_t createOutputFile(const char *path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int32_t writeFileDirect(int32_t fd, const void *data, uint32_t length) { return _write(fd, data, length); }

// The C run time gives no file identity here.
FileIdentity identifyFile(int32_t) { return FileIdentity{0, 0, 0}; }

void closeFile(int32_t fd) { _close(fd); }

void removeCreatedFile(const char *path, const FileIdentity &) { std::remove(path); }

#else

int32_t createOutputFile(const char *path) { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

int32_t writeFileDirect(int32_t fd, const void *data, uint32_t length) {
    ssize_t written;
    do {
        written = write(fd, data, length); // a signal before any byte is written is no failure
    } while (written < 0 && errno == EINTR);
    return static_cast<int32_t>(written);
}

FileIdentity identifyFile(int32_t fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return FileIdentity{0, 0, 0};
    }
    return FileIdentity{info.st_dev, info.st_ino, 1}; // both unsigned, never wider than the fields
}

void closeFile(int32_t fd) { close(fd); }

void removeCreatedFile(const char *path, const FileIdentity &identity) {
    struct stat info;
    if (identity.known &&
        (lstat(path, &info) != 0 || info.st_dev != identity.device || info.st_ino != identity.inode)) {
        return; // someone else's file stands there now
    }
    std::remove(path);
}

#endif

} // namespace qxungz
