// SPDX-License-Identifier: MIT
#include "listing.h"

#include "displayName.h"
#include "gzipHeader.h"
#include "interrupts.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <qxungzMembers.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ungz {

namespace {

// Decodes each job with its output discarded and prints a row of figures for each one that
// succeeds, with or without a warning. Header fields come from the file itself when it is regular,
// otherwise from the first bytes the decode kept in its summary. trailerNote then reopens a named
// file to compare its last length field with the size really decoded. Totals gathers the printed
// rows for a closing line.
struct Totals {
    uint64_t compressed = 0;
    uint64_t decoded = 0;
    size_t listed = 0;
};

// The space saved, as gzip's listing gives it: negative when the data grew.
std::string ratioText(uint64_t compressed, uint64_t decoded) {
    char text[32];
    // 1000 bytes that decode to 4000 give 75.0%, and 30 that decode to 20 give -50.0%. The
    // subtraction is done in doubles because the unsigned one would wrap when the data grew; an
    // empty result is given 0 to avoid dividing by zero.
    const double saved = decoded == 0 ? 0.0
                                      : (static_cast<double>(decoded) - static_cast<double>(compressed)) * 100.0 /
                                            static_cast<double>(decoded);
    std::snprintf(text, sizeof text, "%5.1f%%", saved);
    return text;
}

std::string timeText(uint32_t seconds) {
    if (seconds == 0) {
        return "-";
    }
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    char text[32];
    if (localtime_r(&when, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
        return "-";
    }
    return text;
}

void printRow(uint64_t compressed, uint64_t decoded, const std::string &ratio, const std::string &time,
              const std::string &name) {
    std::printf("%14" PRIu64 " %14" PRIu64 " %6s  %-16s  %s\n", compressed, decoded, ratio.c_str(), time.c_str(),
                name.c_str());
}

// The header's fields of a regular input, read where its data start.
HeaderFields headerOf(const Job &job) {
    const int fd = job.fromStandardInput ? STDIN_FILENO : open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    HeaderFields fields;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Standard input may have been read in part already, so its member starts at the current
        // offset, while a file opened here starts at 0. A failed lseek gives -1 and falls back to
        // 0 too.
        const off_t position = job.fromStandardInput ? lseek(fd, 0, SEEK_CUR) : 0;
        fields = readHeaderFields(fd, position > 0 ? static_cast<uint64_t>(position) : 0);
    }
    // Standard input stays open for the decode that follows.
    if (fd >= 0 && !job.fromStandardInput) {
        close(fd);
    }
    return fields;
}

// What a listing that reads the last trailer would have said, when that is not the truth: the
// length field counts the last member only, modulo 4 GiB.
std::string trailerNote(const Job &job, const DecodeSummary &summary) {
    // The comparison needs a named regular file that decoded without fault; otherwise only a
    // member count above one is worth a note.
    if (job.fromStandardInput || !summary.regular || summary.status != qxungz::MEMBERS_OK) {
        return summary.members > 1 ? " [" + std::to_string(summary.members) + " members]" : "";
    }
    const int fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    uint32_t length = 0;
    const bool read = fd >= 0 && readLastLengthField(fd, summary.compressed, length);
    if (fd >= 0) {
        close(fd);
    }
    // Two members of 100 and 50 bytes leave 50 in the last trailer against 150 decoded, and one
    // member of 5 GiB leaves 1 GiB. When the two agree, the trailer has nothing misleading to
    // report.
    if (!read || length == summary.decoded) {
        return summary.members > 1 ? " [" + std::to_string(summary.members) + " members]" : "";
    }
    return " [" + std::to_string(summary.members) + (summary.members == 1 ? " member" : " members") +
           "; the last trailer's length says " + std::to_string(length) + "]";
}

} // namespace

int listInputs(const std::vector<Job> &jobs, const RunSettings &settings, ExitStatus &exitStatus) {
    Totals totals;
    std::printf("%14s %14s %6s  %-16s  %s\n", "compressed", "decoded", "saved", "stored time", "name");
    for (const Job &job : jobs) {
        // A copy, so that the caller's job keeps its own destination.
        Job listed = job;
        listed.destination = Destination::Nowhere;
        PendingOutputs none;
        DecodeSummary summary;
        std::fflush(stdout);                 // the listing so far before any message about this input
        HeaderFields fields = headerOf(job); // before standard input is read on
        const int result = decodeFile(listed, settings, none, &summary);
        if (!fields.valid && !summary.head.empty()) {
            fields = parseHeaderFields(summary.head.data(), summary.head.size()); // a pipe's first bytes
        }
        // The flag is tested besides the result because a signal can arrive after the decode has
        // settled on one. Returning here also keeps INTERRUPTED out of noteResult, which would
        // take it for an ordinary result.
        if (result == INTERRUPTED || interruptSignal != 0) {
            return INTERRUPTED;
        }
        noteResult(exitStatus, result);
        if (result != 0 && result != EXIT_WARNING) {
            continue; // said on stderr; no figures to give
        }
        std::string name;
        if (fields.hasName) {
            name = displayName(fields.name);
        } else if (job.fromStandardInput) {
            name = "(standard input)";
        } else {
            name = displayName(job.output.empty() ? job.input : job.output);
        }
        printRow(summary.compressed, summary.decoded, ratioText(summary.compressed, summary.decoded),
                 timeText(fields.modifiedTime), name + trailerNote(job, summary));
        // Failed inputs have left the loop by now, so the totals cover exactly the rows printed.
        totals.compressed += summary.compressed;
        totals.decoded += summary.decoded;
        ++totals.listed;
    }
    // A single row would only be repeated by its total.
    if (totals.listed > 1) {
        printRow(totals.compressed, totals.decoded, ratioText(totals.compressed, totals.decoded), "",
                 "(totals of " + std::to_string(totals.listed) + " inputs)");
    }
    return 0;
}

} // namespace ungz
