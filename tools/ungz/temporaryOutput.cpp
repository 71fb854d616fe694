// SPDX-License-Identifier: MIT
#include "temporaryOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ungz {

namespace {

// Lets an output appear under its final name only once it is complete. createTemporary opens a
// hidden file in the same directory, because rename and link cannot cross file systems. The caller
// writes to the descriptor and then ends with either commitTemporary or discardTemporary, not
// both, as each closes it.
constexpr size_t NAME_LIMIT = 255; // NAME_MAX of the common file systems
constexpr const char *TEMPORARY_TAIL = ".ungz-XXXXXX";

// Atomic: fails with EEXIST rather than replace. EINVAL or ENOSYS where the file system or
// kernel cannot do it.
int renameWithoutReplacing(const std::string &from, const std::string &to) {
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned RENAME_NOREPLACE_FLAG = 1;
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE_FLAG) == 0) {
        return 0;
    }
    return errno;
#else
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

// The mask can be read only by setting it, so the old one is put back at once. It belongs to the
// whole process, not to a thread.
int currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(mask);
}

} // namespace

int createTemporary(const std::string &finalPath, std::string &temporaryPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    // 255 less the leading dot and the 12 characters of the tail leaves 242 bytes for the base
    // name.
    const size_t room = NAME_LIMIT - 1 - std::char_traits<char>::length(TEMPORARY_TAIL);
    if (base.size() > room) {
        base.resize(room);
    }
    temporaryPath = directory + "." + base + TEMPORARY_TAIL;
    // mkostemp writes the chosen characters over the X's, so temporaryPath then holds the real
    // name.
    const int fd = mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) {
        temporaryPath.clear();
    }
    return fd;
}

// Returns 0 or the first errno met; later steps are skipped after an error, but the descriptor is
// closed either way.
int commitTemporary(int fd, const std::string &temporaryPath, const std::string &finalPath,
                    const struct stat *inputInfo, bool replace) {
    int error = 0;
    // The temporary starts out readable by its owner only. Without inputInfo, a umask of 022 gives
    // 0644.
    const mode_t mode = inputInfo != nullptr ? inputInfo->st_mode & 0777 : 0666 & ~static_cast<mode_t>(currentUmask());
    if (fchmod(fd, mode) != 0) {
        error = errno;
    }
    if (error == 0 && inputInfo != nullptr) {
        // Set after the data is written, since a later write would change the modification time
        // again.
        const timespec times[2] = {inputInfo->st_atim, inputInfo->st_mtim};
        if (futimens(fd, times) != 0) {
            error = errno;
        }
    }
    // On disk before it has its name, so that a crash leaves a whole file there or none.
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    bool renamed = false;
    if (error == 0) {
        if (replace) {
            error = rename(temporaryPath.c_str(), finalPath.c_str()) == 0 ? 0 : errno;
            renamed = error == 0;
        } else {
            error = renameWithoutReplacing(temporaryPath, finalPath);
            renamed = error == 0;
            if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
                // link also fails with EEXIST rather than replace. renamed stays false, so the
                // unlink below removes the temporary name and leaves the file under its final one.
                error = link(temporaryPath.c_str(), finalPath.c_str()) == 0 ? 0 : errno;
            }
        }
    }
    if (!renamed) {
        unlink(temporaryPath.c_str());
    }
    return error;
}

void discardTemporary(int fd, const std::string &temporaryPath) {
    close(fd);
    unlink(temporaryPath.c_str());
}

} // namespace ungz
