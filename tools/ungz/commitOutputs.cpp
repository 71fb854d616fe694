// SPDX-License-Identifier: MIT
#include "commitOutputs.h"

#include "interrupts.h"
#include "messages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ungz {

namespace {

// Atomic: fails with EEXIST rather than replace. EINVAL or ENOSYS where the file system or
// kernel cannot do it.
int renameWithoutReplacing(const OutputFile &out) {
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned RENAME_NOREPLACE_FLAG = 1;
    if (syscall(SYS_renameat2, out.directoryFd, out.temporaryName.c_str(), out.directoryFd, out.finalName.c_str(),
                RENAME_NOREPLACE_FLAG) == 0) {
        return 0;
    }
    return errno;
#else
    (void)out;
    return ENOSYS;
#endif
}

bool cannotDo(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// Renames the temporary to its final name without replacing a file there, unless replace.
// Where the file system has neither the atomic rename nor hard links (exFAT, some FUSE file
// systems), the name is checked and then renamed: a file created under it between the two
// steps would be replaced. Both names are taken in the output's directory, never as paths.
int giveName(const OutputFile &out) {
    const int directory = out.directoryFd;
    const char *from = out.temporaryName.c_str();
    const char *to = out.finalName.c_str();
    if (out.replace) {
        return renameat(directory, from, directory, to) == 0 ? 0 : errno;
    }
    const int error = renameWithoutReplacing(out);
    if (!cannotDo(error)) {
        return error;
    }
    if (linkat(directory, from, directory, to, 0) == 0) {
        unlinkat(directory, from, 0);
        return 0;
    }
    const int linkError = errno;
    if (!cannotDo(linkError) && linkError != EPERM && linkError != EMLINK) {
        return linkError;
    }
    struct stat there;
    if (fstatat(directory, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return renameat(directory, from, directory, to) == 0 ? 0 : errno;
}

// One syncfs for each file system that holds several pending outputs; true for the outputs
// it covered. A single output, or a file system whose syncfs fails, is synced with fsync.
std::vector<bool> syncFileSystems(const std::vector<OutputFile> &files) {
    std::vector<bool> synced(files.size(), false);
#if defined(__linux__)
    for (size_t first = 0; first < files.size(); ++first) {
        if (synced[first]) {
            continue;
        }
        size_t sharing = 0;
        for (size_t other = first; other < files.size(); ++other) {
            sharing += files[other].device == files[first].device ? 1u : 0u;
        }
        if (sharing < 2 || syncfs(files[first].fd) != 0) {
            continue;
        }
        for (size_t other = first; other < files.size(); ++other) {
            synced[other] = synced[other] || files[other].device == files[first].device;
        }
    }
#endif
    return synced;
}

// PENDING_LIMIT, or what the limit of open files leaves room for: two descriptors an output,
// and a margin for the input, the standard streams and the threads' own.
size_t pendingLimit() {
    static const size_t limit = [] {
        constexpr size_t MARGIN = 32;
        rlimit files{};
        size_t fitting = PENDING_LIMIT;
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
            while (fitting > 1 && MARGIN + 2 * fitting > files.rlim_cur) {
                --fitting;
            }
        }
        return fitting;
    }();
    return limit;
}

} // namespace

int finishOutputFile(OutputFile &out, const struct stat *inputInfo, PendingOutputs &pending) {
    if (out.kind == OutputKind::InPlace) {
        const int closed = close(out.fd);
        out.fd = -1;
        if (closed != 0 && errno != EINTR) {
            say(out.finalPath, "write failed: " + writeErrorText(errno));
            return 1;
        }
        return 0;
    }
    int error = 0;
    mode_t mode = 0;
    if (inputInfo != nullptr) {
        // Where ungz may (run as root, say), the output stays its owner's; where it may not, the
        // output stays ungz's, as a copy would. Before the mode, which drops the set-id bits.
        if (fchown(out.fd, inputInfo->st_uid, inputInfo->st_gid) != 0) {
            errno = 0;
        }
        mode = inputInfo->st_mode & 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(out.fd, mode) != 0) {
        error = errno;
    }
    if (error == 0 && inputInfo != nullptr) {
        const timespec times[2] = {inputInfo->st_atim, inputInfo->st_mtim};
        if (futimens(out.fd, times) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        const int removal = removeTemporary(out);
        say(out.finalPath,
            "cannot finish the output: " + std::string(std::strerror(error)) + "; " + leftoverText(out, removal, true));
        return 1;
    }
    out.key = resolvedPath(out.finalPath);
    pending.files.push_back(std::move(out));
    out = OutputFile{};
    return pending.files.size() >= pendingLimit() ? commitPending(pending) : 0;
}

int commitPending(PendingOutputs &pending) {
    std::vector<OutputFile> files;
    files.swap(pending.files);
    pending.committed = 0;
    if (files.empty()) {
        return 0;
    }
    // From the sync to the last rename a signal waits: the outputs are complete, and each is
    // either named or removed, never left half done.
    const bool signalledBefore = interruptSignal != 0;
    holdInterrupts();
    const std::vector<bool> synced = syncFileSystems(files);
    int status = 0;
    for (size_t index = 0; index < files.size(); ++index) {
        OutputFile &out = files[index];
        // On disk before it has its name, so that a crash leaves a whole file there or none.
        int error = 0;
        const char *step = "cannot sync the output: ";
        if (!synced[index] && fsync(out.fd) != 0 && errno != EINVAL) {
            error = errno;
        }
        if (close(out.fd) != 0 && error == 0 && errno != EINTR) {
            error = errno;
        }
        out.fd = -1;
        if (error == 0) {
            step = "cannot give the output its name: ";
            error = giveName(out);
        }
        if (error == 0) {
            closeDirectory(out);
            ++pending.committed;
            pending.lastCommitted = out.finalPath;
            continue;
        }
        const int removal = removeTemporary(out);
        if (error == EEXIST) {
            const std::string left = removal != 0 ? "; " + leftoverText(out, removal, true) : std::string();
            say(out.finalPath, "output exists (it appeared while decoding); remove it, choose another name with -o, or "
                               "replace it with -f" +
                                   left);
        } else {
            say(out.finalPath, step + writeErrorText(error) + "; " + leftoverText(out, removal, true));
        }
        status = 1;
    }
    releaseInterrupts();
    if (!signalledBefore && interruptSignal != 0) {
        pending.committedWhileHeld += pending.committed;
    }
    return status;
}

bool isPending(const PendingOutputs &pending, const std::string &path) {
    if (pending.files.empty()) {
        return false;
    }
    const std::string key = resolvedPath(path);
    for (const OutputFile &out : pending.files) {
        if (out.key == key) {
            return true;
        }
    }
    return false;
}

} // namespace ungz
