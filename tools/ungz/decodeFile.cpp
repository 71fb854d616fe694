// SPDX-License-Identifier: MIT
#include "decodeFile.h"

#include "fileSource.h"
#include "progressBar.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ungz {

namespace {

bool pathExists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void fail(const std::string &name, const std::string &message) {
    std::fprintf(stderr, "ungz: %s: %s\n", name.c_str(), message.c_str());
}

std::string parentDirectory(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The library only says the output failed; the directory usually tells why.
void reportOutputFailure(const std::string &output, bool existed) {
    if (existed) {
        fail(output, "output exists; remove it or choose another name with -o");
        return;
    }
    const std::string directory = parentDirectory(output);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fail(output,
             "cannot create the output: no such directory " + directory + "; create it or choose another name with -o");
    } else if (access(directory.c_str(), W_OK | X_OK) != 0) {
        fail(output, "cannot create the output: " + std::string(std::strerror(errno)) + " in " + directory +
                         "; choose a writable place with -o");
    } else {
        fail(output, "could not create or finish the output (disk full, write error or out of memory); "
                     "free space or memory and try again");
    }
}

void reportDataFailure(const std::string &name, const std::string &output, const FileSource &source) {
    if (source.readError != 0) {
        fail(name, "read error: " + std::string(std::strerror(source.readError)) +
                       "; check the disk or device and try again");
    } else if (source.headLength == 0) {
        fail(name, "input is empty, not gzip data; check that it is the right file");
    } else if (source.headLength < 2 || source.head[0] != 0x1F || source.head[1] != 0x8B) {
        fail(name, "not in gzip format; check that it is a .gz file");
    } else {
        fail(name, "corrupt or truncated data, or " + output +
                       " could not be written; get an intact copy or free disk space");
    }
}

} // namespace

int decodeFile(const Job &job, const RunSettings &settings) {
    const std::string name = job.fromStandardInput ? std::string("standard input") : job.input;
    int fd = STDIN_FILENO;
    if (!job.fromStandardInput) {
        fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            fail(name, "cannot open: " + std::string(std::strerror(errno)) + "; check the name and permissions");
            return QXUNGZ_ERROR_RESOURCE;
        }
    }

    struct stat info;
    uint64_t total = 0;
    bool totalKnown = false;
    if (fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            fail(name, "is a directory; name a .gz file");
            close(fd);
            return QXUNGZ_ERROR_RESOURCE;
        }
        if (S_ISREG(info.st_mode)) {
            // Standard input may be a file already partly read.
            const off_t position = lseek(fd, 0, SEEK_CUR);
            const off_t start = position > 0 && position <= info.st_size ? position : 0;
            total = static_cast<uint64_t>(info.st_size - start);
            totalKnown = true;
        }
    }

    ProgressBar progress(name, total, totalKnown, settings.progress);
    FileSource source;
    initFileSource(source, fd, &progress, settings.readDelayMilliseconds);

    const bool existedBefore = pathExists(job.output);
    const int32_t result = qxUnGz(&source.record, job.output.c_str(), 0, 0);
    if (!job.fromStandardInput) {
        close(fd);
    }
    progress.finish(result == QXUNGZ_OK);

    if (source.interrupted) {
        // The library has already removed what it wrote.
        fail(name, "interrupted; no output was kept");
        return result;
    }
    switch (result) {
    case QXUNGZ_OK:
        break;
    case QXUNGZ_ERROR_OUTPUT:
        reportOutputFailure(job.output, existedBefore || pathExists(job.output));
        break;
    case QXUNGZ_ERROR_RESOURCE:
        fail(name, "out of memory; close other programs and try again");
        break;
    case QXUNGZ_ERROR_DATA:
        reportDataFailure(name, job.output, source);
        break;
    default:
        fail(name, "unexpected result " + std::to_string(result) + " from the decoder; report this");
        break;
    }
    return result;
}

} // namespace ungz
