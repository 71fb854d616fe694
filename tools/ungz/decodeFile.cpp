// SPDX-License-Identifier: MIT
#include "decodeFile.h"

#include "descriptorSink.h"
#include "displayName.h"
#include "fileSource.h"
#include "gzipHeader.h"
#include "interrupts.h"
#include "messages.h"
#include "outputFile.h"
#include "progressBar.h"
#include "threadedDecode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <qxungzMembers.h>

namespace ungz {

namespace {

// Returns an empty string when the first member, at offset 0, is at fault, since a place adds
// nothing there. Otherwise the text starts with a space so it can follow a phrase directly: offset
// 5120 gives " in the member at offset 5120".
std::string atOffset(const qxungz::MembersReport &report) {
    return report.members == 0 && report.offset == 0 ? std::string("")
                                                     : " in the member at offset " + std::to_string(report.offset);
}

// Holds references to decodeFile's locals, so it must not outlive that call. It is filled by
// position there, so the order of the fields matters.
struct Outcome {
    const std::string &name;
    const std::string &outputName;
    const qxungz::MembersReport &report;
    const FileSource &source;
    const DescriptorSink &sink;
    bool fromPipe; // standard input is a pipe
};

// 0 for the outcomes that keep the output; otherwise the status, with the line said.
int reportOutcome(const Outcome &outcome, const RunSettings &settings) {
    const std::string &name = outcome.name;
    const qxungz::MembersReport &report = outcome.report;
    const std::string intact = "; get an intact copy";
    // The work is split over two switches with the read error between them. The first settles the
    // statuses that keep the output, the second those that reject it. A status added to the first
    // must also be added to kept in decodeFile, or its output would be abandoned without an error.
    switch (report.status) {
    case qxungz::MEMBERS_OK:
        return 0;
    case qxungz::MEMBERS_TRAILING_ZEROS:
        // Padding, as tape-blocked archives have: not worth a warning.
        if (settings.verbose && settings.warnings) {
            say(name, "note: " + std::to_string(report.trailingLength) +
                          " trailing zero bytes after the last member (at offset " + std::to_string(report.offset) +
                          ") ignored; the output is complete");
        }
        return 0;
    case qxungz::MEMBERS_TRAILING_GARBAGE:
        if (settings.warnings) {
            say(name, "warning: trailing data at offset " + std::to_string(report.offset) +
                          " is not a gzip member and was ignored; the output holds the " +
                          std::to_string(report.members) + (report.members == 1 ? " member" : " members") +
                          " before it");
        }
        return EXIT_WARNING;
    default:
        break;
    }
    // A failed read also ends the input early, so the decoder's own status could blame the data
    // for what the device did. The read error is therefore said in place of that status, and gives
    // the resource status rather than the data one.
    if (outcome.source.readError != 0) {
        say(name, "read error: " + std::string(std::strerror(outcome.source.readError)) +
                      "; check the disk or device and try again");
        return QXUNGZ_ERROR_RESOURCE;
    }
    switch (report.status) {
    case qxungz::MEMBERS_EMPTY:
        say(name, "input is empty, not gzip data; check that it is the right file");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_NOT_GZIP:
        if (outcome.fromPipe && !settings.decompressAsked) {
            // As tar -I ungz -c runs it, asking for compression.
            say(name, "not in gzip format; ungz only decodes (it cannot compress: use gzip or pigz for that)");
        } else {
            say(name, "not in gzip format; check that it is a .gz file");
        }
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_BAD_HEADER:
        say(name,
            "unsupported member header" + atOffset(report) +
                ": its compression method is not deflate; a newer tool may have written it, or the data are corrupt");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_RESERVED_FLAGS:
        say(name, "unsupported member header" + atOffset(report) +
                      ": reserved flag bits are set; a newer tool may have written it, or the data are corrupt");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_HEADER_CRC_MISMATCH:
        say(name, "damaged member header" + atOffset(report) + ": its CRC-16 does not match" + intact);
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
    // The only line here that names the output instead of the input, because the fault lies on
    // that side. The cause comes from the sink, as the report carries only the status.
    case qxungz::MEMBERS_WRITE_FAILED:
        say(outcome.outputName, "write failed: " + writeErrorText(outcome.sink.error));
        return QXUNGZ_ERROR_OUTPUT;
    case qxungz::MEMBERS_THREADS_DIFFER:
        say(name, "the threads decoded the member" + atOffset(report) +
                      " otherwise than one thread does, a fault of ungz: decode it with -p 1, and report this");
        return QXUNGZ_ERROR_DATA;
    case qxungz::MEMBERS_NO_MEMORY:
        say(name, "out of memory; close other programs and try again");
        return QXUNGZ_ERROR_RESOURCE;
    default:
        say(name, "unexpected outcome " + std::to_string(report.status) + " from the decoder; report this");
        return QXUNGZ_ERROR_DATA;
    }
}

} // namespace

// Checks each directory prefix of the input below the walk's root with lstat, shortest first, so
// the directory named is the first one replaced. With "dir/sub/a.gz" and walkRoot 3 the search
// starts at index 4, finds the slash at 7 and checks "dir/sub". The root itself may be a link and
// is skipped. The last component is not checked here: decodeFile opens it with O_NOFOLLOW.
bool leftTheTree(const Job &job) {
    if (!job.walked) {
        return false;
    }
    for (size_t slash = job.input.find('/', job.walkRoot + 1); slash != std::string::npos;
         slash = job.input.find('/', slash + 1)) {
        const std::string directory = job.input.substr(0, slash);
        struct stat info;
        if (directory.ends_with('/') || lstat(directory.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
            continue; // a doubled slash, or gone: the open says why
        }
        say(job.input, displayName(directory) + " became a symbolic link during the walk, which -r does not "
                                                "follow; skipped");
        return true;
    }
    return false;
}

// Runs in a fixed order: open and examine the input, choose the sink, decode, then decide what
// becomes of the output. Each return after openOutputFile has succeeded must first pass a file
// output to abandonOutputFile or finishOutputFile. Standard input is never closed here.
int decodeFile(const Job &job, const RunSettings &settings, PendingOutputs &pending, DecodeSummary *summary) {
    const std::string name = job.fromStandardInput ? std::string("standard input") : job.input;
    int fd = STDIN_FILENO;
    if (!job.fromStandardInput) {
        // An earlier input's output, not yet under its name.
        if (isPending(pending, job.input)) {
            const int status = commitPending(pending);
            if (status != 0) {
                return status;
            }
        }
        if (leftTheTree(job)) {
            return QXUNGZ_ERROR_RESOURCE;
        }
        // O_NOFOLLOW guards only the last component of the path, which complements leftTheTree's
        // check of the directories. O_NOCTTY keeps a terminal named as input from becoming the
        // controlling one.
        fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (job.walked ? O_NOFOLLOW : 0));
        // ELOOP is what open gives for a link refused by O_NOFOLLOW. Without that flag it means
        // too many links in the path, so inputs that were not walked get the general message
        // below.
        if (fd < 0 && job.walked && errno == ELOOP) {
            say(name, "became a symbolic link during the walk, which -r does not follow; skipped");
            return QXUNGZ_ERROR_RESOURCE;
        }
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

    // Zeroed, and left so if fstat fails: the input then counts as not regular and of unknown
    // size, and openOutputFile gets a null instead of this.
    struct stat info {};
    uint64_t total = 0;
    bool totalKnown = false;
    bool regularInput = false;
    uint64_t inputStart = 0;
    const bool known = fstat(fd, &info) == 0;
    if (known) {
        if (S_ISDIR(info.st_mode)) {
            say(name, job.fromStandardInput ? "is a directory; name a .gz file"
                                            : "is a directory; name a .gz file, or use -r to decode the files in it");
            closeInput();
            return QXUNGZ_ERROR_RESOURCE;
        }
        if (S_ISREG(info.st_mode)) {
            // Standard input may be a file already partly read.
            const off_t position = lseek(fd, 0, SEEK_CUR);
            // Decoding starts at the current position, not at the start of the file: at position
            // 100 of a 1000-byte file, total is 900 and inputStart 100.
            const off_t start = position > 0 && position <= info.st_size ? position : 0;
            total = static_cast<uint64_t>(info.st_size - start);
            inputStart = static_cast<uint64_t>(start);
            totalKnown = true;
            regularInput = true;
        }
    }

    // Standard output on the input file itself would write over it as it is read (and one thread
    // would read its own output back until the disk is full): refused, the file left as it is.
    if (job.destination == Destination::StandardOutput && regularInput) {
        // Device and inode together identify a file whatever name it was opened by. Only regular
        // files are compared, so a terminal may serve as both input and output.
        struct stat out {};
        if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == info.st_dev &&
            out.st_ino == info.st_ino) {
            say(name, "is also standard output, which would overwrite it as it is read; send the output elsewhere");
            closeInput();
            return QXUNGZ_ERROR_OUTPUT;
        }
    }

    // Keeps fd at -1 when the destination is neither standard output nor a file, so the bytes are
    // only counted. It is declared before progress, which may follow its stored counter, and so is
    // destroyed after it.
    DescriptorSink sink;
    std::string outputName = "standard output";
    OutputFile output;
    const bool toFile = job.destination == Destination::Beside;
    if (job.destination == Destination::StandardOutput) {
        sink.fd = STDOUT_FILENO;
    } else if (toFile) {
        outputName = job.output;
        const int status =
            openOutputFile(job.output, job.outputNamed, settings.force, known ? &info : nullptr, pending, output);
        if (status != 0) {
            closeInput();
            return status;
        }
        sink.fd = output.fd;
        // A temporary of its own: the threads may store their pieces at their offsets.
        sink.positional = output.kind == OutputKind::Temporary;
    }
    // Holds a pointer to sink, so it sees the fields set later. It is handed to the decoder only
    // when sink.positional is set.
    const qxungz::PositionalSink positional = positionalSinkFor(sink);
    if (sink.fd >= 0 && !sink.positional) {
        widenPipe(sink.fd);
    }

    // progressAlways does not draw a bar by itself: settings.progress must be set too. What it
    // adds is the bar for standard input.
    const bool drawn = settings.progress && (settings.progressAlways || !job.fromStandardInput);
    ProgressBar progress(name, total, totalKnown, drawn, !settings.progressAlways);
    FileSource source;
    initFileSource(source, fd, &progress, settings.readDelayMilliseconds);
    // A pipe cannot be read a second time, so its first bytes are kept as they pass, up to
    // HEADER_FIELDS_LIMIT.
    if (summary != nullptr && !regularInput) {
        source.head = &summary->head;
        source.headLimit = HEADER_FIELDS_LIMIT;
    }
    sink.progress = &progress;
    if (sink.positional) {
        progress.followDecoded(&sink.stored);
    }
    // The test aid slows the reads of the one-thread loop, which it is there to observe.
    const uint32_t threads = settings.threads == 0 && settings.readDelayMilliseconds != 0 ? 1 : settings.threads;
    ThreadsUsed used{};
    const qxungz::MembersReport report =
        decodeThreaded(fd, regularInput, inputStart, total, threads, source, sinkFor(sink),
                       sink.positional ? &positional : nullptr, &progress, used);
    closeInput();
    // Filled before the outcome is judged, so a caller gets the counts and status of a failed or
    // interrupted decode too. For a regular file, compressed is the whole size from the start
    // position, even if decoding stopped early.
    if (summary != nullptr) {
        summary->compressed = regularInput ? total : source.bytesRead;
        summary->decoded = sink.written;
        summary->members = report.members;
        summary->regular = regularInput;
        summary->status = report.status;
    }

    // The commit point: an output is complete only when its last member checked out before any signal.
    if (interruptSignal != 0) {
        progress.finish(false);
        // Only a temporary lets the line promise that nothing was kept, as an output written in
        // place may already hold some of the bytes.
        say(name, output.kind == OutputKind::Temporary && toFile ? "interrupted; no output was kept" : "interrupted");
        if (toFile) {
            abandonOutputFile(output, false);
        }
        return INTERRUPTED;
    }
    // These are the statuses for which reportOutcome returns 0 or EXIT_WARNING. Trailing garbage
    // keeps the output because the members before it checked out.
    const bool kept = report.status == qxungz::MEMBERS_OK || report.status == qxungz::MEMBERS_TRAILING_ZEROS ||
                      report.status == qxungz::MEMBERS_TRAILING_GARBAGE;
    progress.finish(kept);
    if (used.missing != 0 && settings.verbose && settings.warnings) {
        // With 8 asked and 3 missing the note says "fewer"; with all 8 missing it says "one
        // thread".
        const std::string fewer = used.missing >= used.asked ? "one thread" : "fewer";
        say(name, "note: " + std::to_string(used.missing) + " of the " + std::to_string(used.asked) +
                      " threads could not be started or given memory; decoded on " + fewer + ", with the same output");
    }
    const Outcome outcome{name,   outputName, report,
                          source, sink,       job.fromStandardInput && known && S_ISFIFO(info.st_mode)};
    const int status = reportOutcome(outcome, settings);
    if (!toFile) {
        return status;
    }
    if (!kept) {
        abandonOutputFile(output, false);
        return status;
    }
    // Pieces the threads stored past what the checked output holds (a member they left to one
    // thread, which made it otherwise) do not stay in it.
    if (sink.positional && ftruncate(output.fd, static_cast<off_t>(sink.written)) != 0) {
        say(outputName, "write failed: " + writeErrorText(errno));
        abandonOutputFile(output, false);
        return QXUNGZ_ERROR_OUTPUT;
    }
    // A copy, so that the header's time replaces only the modification time; owner, mode and
    // access time stay the input's. An input that is not a regular file passes null below, and the
    // header's time is then not applied.
    struct stat times = info;
    if (job.headerTime) {
        times.st_mtim = timespec{static_cast<time_t>(job.modifiedTime), 0};
    }
    const int finished = finishOutputFile(output, regularInput ? &times : nullptr, pending);
    // A failure to finish outranks the decode's status; otherwise an EXIT_WARNING from trailing
    // data still reaches the caller.
    return finished != 0 ? finished : status;
}

} // namespace ungz
