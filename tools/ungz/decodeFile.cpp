// SPDX-License-Identifier: MIT
#include "decodeFile.h"

#include "descriptorSink.h"
#include "fileSource.h"
#include "interrupts.h"
#include "progressBar.h"
#include "temporaryOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <qxungzMembers.h>

namespace ungz {

namespace {

bool pathExists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// -f must not let an output take the input's place: the input is always kept.
bool isTheInput(const std::string &path, const struct stat &input) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && info.st_dev == input.st_dev && info.st_ino == input.st_ino;
}

void say(const std::string &name, const std::string &message) {
    std::fprintf(stderr, "ungz: %s: %s\n", name.c_str(), message.c_str());
}

std::string parentDirectory(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void reportCreateFailure(const std::string &output, int error) {
    const std::string directory = parentDirectory(output);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        say(output,
            "cannot create the output: no such directory " + directory + "; create it or choose another name with -o");
    } else {
        say(output, "cannot create the output: " + std::string(std::strerror(error)) + " in " + directory +
                        "; choose a writable place with -o, or -c");
    }
}

std::string atOffset(const qxungz::MembersReport &report) {
    return report.members == 0 && report.offset == 0 ? std::string("")
                                                     : " in the member at offset " + std::to_string(report.offset);
}

// 0 for the outcomes that keep the output; otherwise the status, with the line said.
int reportOutcome(const std::string &name, const std::string &outputName, const qxungz::MembersReport &report,
                  const FileSource &source, const DescriptorSink &sink, bool warnings) {
    const std::string intact = "; get an intact copy";
    switch (report.status) {
    case qxungz::MEMBERS_OK:
        return 0;
    case qxungz::MEMBERS_TRAILING_ZEROS:
        if (warnings) {
            say(name, "warning: " + std::to_string(report.trailingLength) +
                          " trailing zero bytes after the last member (at offset " + std::to_string(report.offset) +
                          ") ignored; the output is complete");
        }
        return EXIT_WARNING;
    case qxungz::MEMBERS_TRAILING_GARBAGE:
        if (warnings) {
            say(name, "warning: trailing data at offset " + std::to_string(report.offset) +
                          " is not a gzip member and was ignored; the output holds the " +
                          std::to_string(report.members) + (report.members == 1 ? " member" : " members") +
                          " before it");
        }
        return EXIT_WARNING;
    default:
        break;
    }
    if (source.readError != 0) {
        say(name,
            "read error: " + std::string(std::strerror(source.readError)) + "; check the disk or device and try again");
        return QXUNGZ_ERROR_RESOURCE;
    }
    switch (report.status) {
    case qxungz::MEMBERS_EMPTY:
        say(name, "input is empty, not gzip data; check that it is the right file");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_NOT_GZIP:
        say(name, "not in gzip format; check that it is a .gz file");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_BAD_HEADER:
        say(name, "unsupported or damaged member header" + atOffset(report) +
                      " (method other than deflate, header CRC or reserved flags)" + intact);
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_TRUNCATED:
        say(name, "truncated: the input ends inside the member at offset " + std::to_string(report.offset) +
                      "; get a complete copy");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_BAD_BLOCK:
        say(name, "corrupt data" + atOffset(report) + intact);
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_CRC_MISMATCH:
        say(name, "CRC-32 mismatch" + atOffset(report) + ": the data are corrupt" + intact);
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_LENGTH_MISMATCH:
        say(name, "length mismatch" + atOffset(report) + ": the data are corrupt" + intact);
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_WRITE_FAILED:
        say(outputName, "write failed: " + std::string(std::strerror(sink.error)) + "; free space and try again");
        return QXUNGZ_ERROR_OUTPUT;
    case qxungz::MEMBERS_NO_MEMORY:
        say(name, "out of memory; close other programs and try again");
        return QXUNGZ_ERROR_RESOURCE;
    default:
        say(name, "unexpected outcome " + std::to_string(report.status) + " from the decoder; report this");
        return QXUNGZ_ERROR_DATA;
    }
}

} // namespace

int decodeFile(const Job &job, const RunSettings &settings) {
    const std::string name = job.fromStandardInput ? std::string("standard input") : job.input;
    int fd = STDIN_FILENO;
    if (!job.fromStandardInput) {
        fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            say(name, "cannot open: " + std::string(std::strerror(errno)) + "; check the name and permissions");
            return QXUNGZ_ERROR_RESOURCE;
        }
    }
    auto closeInput = [&] {
        if (!job.fromStandardInput) {
            close(fd);
        }
    };

    struct stat info {};
    uint64_t total = 0;
    bool totalKnown = false;
    bool regularInput = false;
    const bool known = fstat(fd, &info) == 0;
    if (known) {
        if (S_ISDIR(info.st_mode)) {
            say(name, "is a directory; name a .gz file");
            closeInput();
            return QXUNGZ_ERROR_RESOURCE;
        }
        if (S_ISREG(info.st_mode)) {
            // Standard input may be a file already partly read.
            const off_t position = lseek(fd, 0, SEEK_CUR);
            const off_t start = position > 0 && position <= info.st_size ? position : 0;
            total = static_cast<uint64_t>(info.st_size - start);
            totalKnown = true;
            regularInput = true;
        }
    }

    DescriptorSink sink;
    std::string outputName = "standard output";
    std::string temporaryPath;
    if (job.destination == Destination::StandardOutput) {
        sink.fd = STDOUT_FILENO;
    } else if (job.destination == Destination::Beside) {
        outputName = job.output;
        if (known && isTheInput(job.output, info)) {
            say(job.output, "is the input itself; choose another output name with -o");
            closeInput();
            return QXUNGZ_ERROR_OUTPUT;
        }
        if (!settings.force && pathExists(job.output)) {
            say(job.output, "output exists; remove it, choose another name with -o, or replace it with -f");
            closeInput();
            return QXUNGZ_ERROR_OUTPUT;
        }
        sink.fd = createTemporary(job.output, temporaryPath);
        if (sink.fd < 0) {
            reportCreateFailure(job.output, errno);
            closeInput();
            return QXUNGZ_ERROR_OUTPUT;
        }
    }

    ProgressBar progress(name, total, totalKnown, settings.progress);
    FileSource source;
    initFileSource(source, fd, &progress, settings.readDelayMilliseconds);
    sink.progress = &progress;
    const qxungz::MembersReport report = qxungz::decodeMembers(&source.record, sinkFor(sink));
    closeInput();

    if (interruptSignal != 0) {
        if (!temporaryPath.empty()) {
            discardTemporary(sink.fd, temporaryPath);
        }
        progress.finish(false);
        say(name, temporaryPath.empty() ? "interrupted" : "interrupted; no output was kept");
        return QXUNGZ_ERROR_OUTPUT;
    }
    const bool kept = report.status == qxungz::MEMBERS_OK || report.status == qxungz::MEMBERS_TRAILING_ZEROS ||
                      report.status == qxungz::MEMBERS_TRAILING_GARBAGE;
    progress.finish(kept);
    const int status = reportOutcome(name, outputName, report, source, sink, settings.warnings);
    if (temporaryPath.empty()) {
        return status;
    }
    if (!kept) {
        discardTemporary(sink.fd, temporaryPath);
        return status;
    }
    const int error =
        commitTemporary(sink.fd, temporaryPath, job.output, regularInput ? &info : nullptr, settings.force);
    if (error == EEXIST) {
        say(job.output, "output exists (it appeared while decoding); remove it, choose another name with -o, or "
                        "replace it with -f");
        return QXUNGZ_ERROR_OUTPUT;
    }
    if (error != 0) {
        say(job.output, "cannot finish the output: " + std::string(std::strerror(error)) + "; nothing was kept");
        return QXUNGZ_ERROR_OUTPUT;
    }
    return status;
}

} // namespace ungz
