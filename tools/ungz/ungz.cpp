// SPDX-License-Identifier: MIT
// ungz: decodes gzip files with the qxungz library.
#include "decodeFile.h"
#include "fileSource.h"
#include "options.h"

#include <csignal>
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

    ungz::RunSettings settings;
    settings.progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    settings.readDelayMilliseconds = readDelayFromEnvironment();
    ungz::installInterruptHandlers();

    int status = 0;
    for (const ungz::Job &job : options.jobs) {
        const int result = ungz::decodeFile(job, settings);
        status = result > status ? result : status;
        if (ungz::interruptSignal != 0) {
            // Die of the signal, so the caller sees how the run ended.
            std::signal(ungz::interruptSignal, SIG_DFL);
            std::raise(ungz::interruptSignal);
        }
    }
    return status;
}
