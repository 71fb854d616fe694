// SPDX-License-Identifier: MIT
// Decoding one input into its destination, with the one line of stderr a failure or warning earns.
#pragma once

#include "commitOutputs.h"
#include "options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ungz {

struct Job {
    std::string input; // "-": standard input
    Destination destination = Destination::Beside;
    std::string output;       // Beside: the final name
    bool outputNamed = false; // -o gave the output's name
    bool fromStandardInput = false;
    bool walked = false;     // found by -r: a link in its place now is not followed
    size_t walkRoot = 0;     // walked: the length of the directory named, which may be a link
    bool headerTime = false; // -N: the output takes modifiedTime, the header's, not the input's
    uint32_t modifiedTime = 0;
};

// What -l shows of a decoded input.
struct DecodeSummary {
    uint64_t compressed = 0; // bytes of the input read (a regular file: its size from where it starts)
    uint64_t decoded = 0;
    uint32_t members = 0;
    bool regular = false;
    int status = 0;            // the library's members status (qxungz::MEMBERS_...)
    std::vector<uint8_t> head; // not a regular file: the first bytes read, where the header is
};

struct RunSettings {
    bool progress = false;       // stderr is a terminal and --quiet was not given
    bool progressAlways = false; // --progress: also as a filter and in the background
    bool warnings = true;
    bool verbose = false;
    bool force = false;
    bool decompressAsked = false;
    unsigned readDelayMilliseconds = 0;
    uint32_t threads = 0; // 0: the default for the input
};

// 0, EXIT_WARNING, or 1..3 as the library's results (an input that cannot be opened or read is
// 2); INTERRUPTED when a signal stopped it. A complete file output is left in pending, to be
// committed with the others.
// A walked input whose path, below the directory named, now passes through a symbolic link:
// said, and true.
bool leftTheTree(const Job &job);

// summary, when given, is filled in for -l.
int decodeFile(const Job &job, const RunSettings &settings, PendingOutputs &pending, DecodeSummary *summary = nullptr);

} // namespace ungz
