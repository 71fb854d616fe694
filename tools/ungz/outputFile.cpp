// SPDX-License-Identifier: MIT
#include "outputFile.h"

#include "commitOutputs.h"
#include "displayName.h"
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ungz {

namespace {

constexpr size_t NAME_LIMIT = 255; // NAME_MAX of the common file systems
constexpr const char *TEMPORARY_TAIL = ".ungz-XXXXXX";

std::string parentDirectory(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char *nodeKind(mode_t mode) {
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

int reportCreateFailure(const std::string &output, int error) {
    const std::string directory = parentDirectory(output);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        say(output,
            "cannot create the output: no such directory " + directory + "; create it or choose another name with -o");
    } else {
        say(output, "cannot create the output: " + std::string(std::strerror(error)) + " in " + directory +
                        "; choose a writable place with -o, or -c");
    }
    return 1;
}

// An existing node that is not a regular file, opened for writing as the shell's > opens it.
int openInPlace(const std::string &finalPath, const struct stat &target, OutputFile &out) {
    const int fd = open(finalPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        say(finalPath, std::string("cannot write into ") + nodeKind(target.st_mode) + ": " + std::strerror(errno));
        return 1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
        close(fd);
        say(finalPath, "output changed while it was opened; run ungz again");
        return 1;
    }
    out.kind = OutputKind::InPlace;
    out.fd = fd;
    return 0;
}

} // namespace

std::string resolvedPath(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (realpath(parentDirectory(path).c_str(), resolved) == nullptr) {
        return path;
    }
    return std::string(resolved) + "/" + base;
}

int createTemporary(const std::string &finalPath, std::string &temporaryPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    const size_t room = NAME_LIMIT - 1 - std::char_traits<char>::length(TEMPORARY_TAIL);
    if (base.size() > room) {
        base.resize(room);
    }
    temporaryPath = directory + "." + base + TEMPORARY_TAIL;
    const int fd = mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) {
        temporaryPath.clear();
    }
    return fd;
}

int openOutputFile(const std::string &finalPath, bool named, bool force, const struct stat *inputInfo,
                   PendingOutputs &pending, OutputFile &out) {
    out = OutputFile{};
    out.finalPath = finalPath;
    out.replace = force;
    if (isPending(pending, finalPath)) {
        const int status = commitPending(pending);
        if (status != 0) {
            return status;
        }
    }
    struct stat link;
    if (lstat(finalPath.c_str(), &link) == 0) {
        // -f must not let an output take the input's place: the input is always kept.
        if (inputInfo != nullptr && link.st_dev == inputInfo->st_dev && link.st_ino == inputInfo->st_ino) {
            say(finalPath, "is the input itself; choose another output name with -o");
            return 1;
        }
        struct stat target;
        const bool resolves = stat(finalPath.c_str(), &target) == 0;
        if (resolves && S_ISDIR(target.st_mode)) {
            say(finalPath, "is a directory; choose another output name with -o");
            return 1;
        }
        if (resolves && !S_ISREG(target.st_mode)) {
            // Written into, never replaced: -f changes nothing about that.
            if (named || force) {
                return openInPlace(finalPath, target, out);
            }
            say(finalPath, std::string("output exists and is ") + nodeKind(target.st_mode) +
                               "; name it with -o to write into it, or choose another output name with -o");
            return 1;
        }
        if (!force) {
            say(finalPath, "output exists; remove it, choose another name with -o, or replace it with -f");
            return 1;
        }
    }
    out.fd = createTemporary(finalPath, out.temporaryPath);
    if (out.fd < 0) {
        return reportCreateFailure(finalPath, errno);
    }
    struct stat created;
    out.device = fstat(out.fd, &created) == 0 ? created.st_dev : 0;
    return 0;
}

int removeTemporary(OutputFile &out) {
    if (out.fd >= 0) {
        close(out.fd);
        out.fd = -1;
    }
    int error = 0;
    if (out.kind == OutputKind::Temporary && !out.temporaryPath.empty() && unlink(out.temporaryPath.c_str()) != 0 &&
        errno != ENOENT) {
        error = errno;
    }
    return error;
}

std::string leftoverText(const OutputFile &out, int error, bool complete) {
    if (error == 0) {
        return "nothing was kept";
    }
    return "the temporary cannot be removed (" + std::string(std::strerror(error)) +
           "): " + displayName(out.temporaryPath) + " holds the " + (complete ? "complete" : "partial") +
           " data; rename or remove it";
}

void abandonOutputFile(OutputFile &out, bool complete) {
    const int error = removeTemporary(out);
    if (error != 0) {
        say(out.finalPath, leftoverText(out, error, complete));
    }
}

} // namespace ungz
