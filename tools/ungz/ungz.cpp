// SPDX-License-Identifier: MIT
// ungz: decodes gzip files with the qxungz library.
#include "decodeFile.h"
#include "interrupts.h"
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// A testing aid: slows every read so a progress bar can be watched.
unsigned readDelayFromEnvironment() {
    const char *text = std::getenv("UNGZ_PROGRESS_TEST_DELAY_MS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value <= 10000 ? static_cast<unsigned>(value) : 0;
}

ungz::Destination destinationOf(const ungz::Options &options, bool fromStandardInput) {
    if (options.test) {
        return ungz::Destination::Nowhere;
    }
    if (options.toStandardOutput || (options.haveOutput ? options.output == "-" : fromStandardInput)) {
        return ungz::Destination::StandardOutput;
    }
    return ungz::Destination::Beside;
}

void usageLine(const char *line) { std::fprintf(stderr, "ungz: %s\n", line); }

} // namespace

int main(int argc, char **argv) {
    ungz::Options options;
    switch (ungz::parseArguments(argc, argv, options)) {
    case ungz::ParseResult::Help:
        ungz::printHelp(stdout);
        return 0;
    case ungz::ParseResult::Version:
        std::puts("ungz " UNGZ_VERSION);
        return 0;
    case ungz::ParseResult::UsageError:
        return ungz::EXIT_USAGE;
    case ungz::ParseResult::Run:
        break;
    }

    // Names first: one that yields no output is reported and skipped, the others still run.
    int failure = 0;
    std::vector<ungz::Job> jobs;
    bool readsTerminal = false;
    bool writesStandardOutput = false;
    for (const std::string &input : options.inputs) {
        ungz::Job job;
        job.input = input;
        job.fromStandardInput = input == "-";
        job.destination = destinationOf(options, job.fromStandardInput);
        if (job.destination == ungz::Destination::Beside) {
            if (options.haveOutput) {
                job.output = options.output;
            } else if (!ungz::deriveOutputName(input, options.suffix, job.output)) {
                std::fprintf(stderr,
                             "ungz: %s: cannot derive an output name (no .gz or .tgz suffix%s); skipped: name the "
                             "output with -o, or use -c or -S\n",
                             input.c_str(), options.suffix.empty() ? "" : (" nor " + options.suffix).c_str());
                failure = ungz::EXIT_USAGE;
                continue;
            }
        }
        readsTerminal = readsTerminal || (job.fromStandardInput && isatty(STDIN_FILENO) == 1);
        writesStandardOutput = writesStandardOutput || job.destination == ungz::Destination::StandardOutput;
        jobs.push_back(std::move(job));
    }
    if (!options.force && readsTerminal) {
        usageLine("standard input is a terminal, not gzip data; pipe or redirect a file into ungz, or name it "
                  "(-f reads the terminal anyway)");
        return ungz::EXIT_USAGE;
    }
    if (!options.force && writesStandardOutput && isatty(STDOUT_FILENO) == 1) {
        usageLine("standard output is a terminal; redirect it to a file or pipe, or use -f to write there anyway");
        return ungz::EXIT_USAGE;
    }

    ungz::RunSettings settings;
    settings.progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    settings.warnings = !options.quiet;
    settings.force = options.force;
    settings.threads = options.threads;
    settings.readDelayMilliseconds = readDelayFromEnvironment();
    ungz::installInterruptHandlers(!writesStandardOutput);

    bool warned = false;
    for (const ungz::Job &job : jobs) {
        const int result = ungz::decodeFile(job, settings);
        if (ungz::interruptSignal != 0) {
            ungz::dieOfInterrupt();
        }
        if (result == ungz::EXIT_WARNING) {
            warned = true;
        } else if (result > failure) {
            failure = result;
        }
    }
    return failure != 0 ? failure : (warned ? ungz::EXIT_WARNING : 0);
}
