// SPDX-License-Identifier: MIT
// Command line of ungz: what to decode, into which names, and how quietly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ungz {

struct Job {
    std::string input; // "-" for standard input
    std::string output;
    bool fromStandardInput = false;
};

struct Options {
    bool quiet = false;
    std::vector<Job> jobs;
};

enum class ParseResult { Run, Help, Version, UsageError };

// On a usage error, one line has been written to stderr.
ParseResult parseArguments(int argc, char **argv, Options &options);

// FILE.gz -> FILE, FILE.tgz -> FILE.tar; false when the name has neither suffix or nothing before it.
bool deriveOutputName(const std::string &input, std::string &output);

void printHelp(std::FILE *stream);

constexpr int EXIT_USAGE = 64;

} // namespace ungz
