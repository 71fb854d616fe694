// SPDX-License-Identifier: MIT
// Command line of ungz: what to decode, where to, and how quietly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ungz {

enum class Destination {
    Beside,         // a file named after the input, or the one -o names
    StandardOutput, // -c, -o -, or an input read from standard input without -o
    Nowhere,        // -t
};

struct Options {
    bool quiet = false;
    bool verbose = false;
    bool progress = false; // --progress: draw even as a filter or in the background
    bool force = false;
    bool toStandardOutput = false; // -c
    bool test = false;
    bool decompressAsked = false; // -d: a caller that knows ungz decodes
    bool restoreName = false;     // -N: the header's name and time; -n turns it off again
    bool list = false;            // -l
    bool recursive = false;       // -r
    bool haveOutput = false;
    std::string output;              // -o; "-" is standard output
    std::string suffix;              // -S; tried before .gz and .tgz
    uint32_t threads = 0;            // -p; 0 is the default
    std::vector<std::string> inputs; // "-" for standard input; standard input alone when none is named
};

enum class ParseResult { Run, Help, Version, UsageError };

// On a usage error, one line has been written to stderr.
ParseResult parseArguments(int argc, char **argv, Options &options);

// NAME + extra -> NAME, then NAME.gz, -gz, .z, -z, _z -> NAME and NAME.tgz, .taz -> NAME.tar,
// the suffix in any letter case; false when no suffix matches or no name is left before it.
bool deriveOutputName(const std::string &input, const std::string &extraSuffix, std::string &output);

void printHelp(std::FILE *stream);

constexpr uint32_t MAX_THREADS = 256;

// Exit statuses beyond the library's 1..3.
constexpr int EXIT_WARNING = 4;
constexpr int EXIT_USAGE = 64;
// Not an exit status: decoding stopped for a signal, and the line saying so was written.
constexpr int INTERRUPTED = -1;

} // namespace ungz
