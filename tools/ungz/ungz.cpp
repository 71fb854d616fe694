// SPDX-License-Identifier: MIT
// ungz: decodes gzip files with the qxungz library.
#include "decodeFile.h"
#include "displayName.h"
#include "exitStatus.h"
#include "gzipHeader.h"
#include "interrupts.h"
#include "listing.h"
#include "messages.h"
#include "options.h"
#include "standardStreams.h"
#include "walkTree.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <qxungz.h>
#include <sys/stat.h>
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

// After a signal: the outputs that were complete are named, and ungz ends by the signal.
// reported: the input being decoded said it was interrupted.
[[noreturn]] void endByInterrupt(ungz::PendingOutputs &pending, bool reported) {
    ungz::commitPending(pending);
    const size_t kept = pending.committedWhileHeld + (reported ? 0 : pending.committed);
    if (kept == 1) {
        ungz::say(pending.lastCommitted, "interrupted after the output was complete; it was kept");
    } else if (kept > 1) {
        ungz::sayLine("interrupted after " + std::to_string(kept) + " outputs were complete (the last " +
                      ungz::displayName(pending.lastCommitted) + "); they were kept");
    }
    ungz::dieOfInterrupt();
}

// -N: the name and time the first header stores, as the output's, where the input is a regular
// file that has them. Only a name without a path part is taken, in the input's directory; with
// -o only the time.
void takeStoredName(ungz::Job &job) {
    if (job.fromStandardInput) {
        return;
    }
    const int fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (job.walked ? O_NOFOLLOW : 0));
    if (fd < 0) {
        return; // decoding says why
    }
    struct stat info;
    ungz::HeaderFields fields;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        fields = ungz::readHeaderFields(fd, 0);
    }
    close(fd);
    if (fields.modifiedTime != 0) {
        job.headerTime = true;
        job.modifiedTime = fields.modifiedTime;
    }
    if (!job.outputNamed && ungz::usableStoredName(fields)) {
        const size_t slash = job.input.rfind('/');
        job.output = (slash == std::string::npos ? std::string() : job.input.substr(0, slash + 1)) + fields.name;
    }
}

} // namespace

int main(int argc, char **argv) {
    // Before any file is opened, so that none takes the number of a closed standard stream.
    const int closedStreams = ungz::fillStandardStreams();
    if (closedStreams < 0) {
        return QXUNGZ_ERROR_RESOURCE;
    }
    std::setlocale(LC_CTYPE, ""); // for the width of characters in names
    ungz::Options options;
    const ungz::ParseResult parsed = ungz::parseArguments(argc, argv, options);
    if ((parsed == ungz::ParseResult::Help || parsed == ungz::ParseResult::Version) && (closedStreams & 2) != 0) {
        ungz::say("standard output", "is closed; nothing can be shown there");
        return QXUNGZ_ERROR_OUTPUT;
    }
    switch (parsed) {
    case ungz::ParseResult::Help:
        ungz::printHelp(stdout);
        return ungz::closeStandardOutput();
    case ungz::ParseResult::Version:
        std::puts("ungz " UNGZ_VERSION);
        return ungz::closeStandardOutput();
    case ungz::ParseResult::UsageError:
        return ungz::EXIT_USAGE;
    case ungz::ParseResult::Run:
        break;
    }

    // Names first: one that yields no output is reported and skipped, the others still run.
    ungz::ExitStatus exitStatus;
    std::vector<std::string> inputs;
    std::vector<size_t> walked; // the length of the directory named that an input was found in, or 0
    for (const std::string &input : options.inputs) {
        struct stat info;
        if (options.recursive && input != "-" && stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            ungz::noteResult(exitStatus, ungz::collectTree(input, options.suffix, inputs));
            walked.resize(inputs.size(), input.size());
        } else {
            inputs.push_back(input);
            walked.push_back(0);
        }
    }
    std::vector<ungz::Job> jobs;
    bool readsTerminal = false;
    bool writesStandardOutput = false;
    for (size_t index = 0; index < inputs.size(); ++index) {
        const std::string &input = inputs[index];
        ungz::Job job;
        job.input = input;
        job.walked = walked[index] != 0;
        job.walkRoot = walked[index];
        job.fromStandardInput = input == "-";
        job.destination = destinationOf(options, job.fromStandardInput);
        if (options.list) {
            // Listed under the name the output would get, when there is one.
            job.destination = ungz::Destination::Nowhere;
            if (!job.fromStandardInput && !ungz::deriveOutputName(input, options.suffix, job.output)) {
                job.output.clear();
            }
        } else if (job.destination == ungz::Destination::Beside) {
            job.outputNamed = options.haveOutput;
            if (options.haveOutput) {
                job.output = options.output;
            } else if (!ungz::deriveOutputName(input, options.suffix, job.output)) {
                // What the advice below would run into next is said first.
                struct stat info;
                if (stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                    ungz::say(input, "is a directory; name a .gz file, or use -r to decode the files in it");
                    ungz::noteResult(exitStatus, QXUNGZ_ERROR_RESOURCE);
                    continue;
                }
                ungz::say(input, "cannot derive an output name (no " +
                                     (options.suffix.empty() ? std::string() : options.suffix + ", ") +
                                     ".gz, .z, .tgz or like suffix, or nothing before it); skipped: name the "
                                     "output with -o, "
                                     "or use -c or -S");
                ungz::noteResult(exitStatus, ungz::EXIT_USAGE);
                continue;
            }
            if (options.restoreName) {
                takeStoredName(job);
            }
        }
        readsTerminal = readsTerminal || (job.fromStandardInput && isatty(STDIN_FILENO) == 1);
        writesStandardOutput = writesStandardOutput || job.destination == ungz::Destination::StandardOutput;
        jobs.push_back(std::move(job));
    }
    if (!options.force && readsTerminal) {
        ungz::sayLine("standard input is a terminal, not gzip data; pipe or redirect a file into ungz, or name it "
                      "(-f reads the terminal anyway)");
        return ungz::EXIT_USAGE;
    }
    if (!options.force && writesStandardOutput && isatty(STDOUT_FILENO) == 1) {
        ungz::sayLine("standard output is a terminal; redirect it to a file or pipe, or use -f to write there anyway");
        return ungz::EXIT_USAGE;
    }
    // The listing is text for a terminal, and as a filter's output ends quietly in a closed pipe.
    writesStandardOutput = writesStandardOutput || options.list;
    if (writesStandardOutput && (closedStreams & 2) != 0) {
        ungz::say("standard output", "is closed; give ungz somewhere to write, or name an output with -o");
        return QXUNGZ_ERROR_OUTPUT;
    }

    ungz::RunSettings settings;
    settings.progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    settings.progressAlways = options.progress;
    settings.warnings = !options.quiet;
    settings.verbose = options.verbose;
    settings.force = options.force;
    settings.decompressAsked = options.decompressAsked;
    settings.threads = options.threads;
    settings.readDelayMilliseconds = readDelayFromEnvironment();
    ungz::installInterruptHandlers(!writesStandardOutput);

    if (options.list) {
        ungz::PendingOutputs none;
        if (ungz::listInputs(jobs, settings, exitStatus) == ungz::INTERRUPTED) {
            endByInterrupt(none, true);
        }
        ungz::noteResult(exitStatus, ungz::closeStandardOutput());
        return ungz::finalStatus(exitStatus);
    }
    ungz::PendingOutputs pending;
    for (const ungz::Job &job : jobs) {
        struct stat info;
        if (!job.fromStandardInput && stat(job.input.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            pending.inputs.push_back(ungz::FileIdentity{info.st_dev, info.st_ino});
        }
    }
    for (const ungz::Job &job : jobs) {
        // A closed pipe on standard output ends ungz at once: the outputs before it are named first.
        if (job.destination == ungz::Destination::StandardOutput) {
            ungz::noteResult(exitStatus, ungz::commitPending(pending));
        }
        const int result = ungz::decodeFile(job, settings, pending);
        if (result == ungz::INTERRUPTED || ungz::interruptSignal != 0) {
            endByInterrupt(pending, result == ungz::INTERRUPTED);
        }
        ungz::noteResult(exitStatus, result);
    }
    ungz::noteResult(exitStatus, ungz::commitPending(pending));
    if (ungz::interruptSignal != 0) {
        endByInterrupt(pending, false);
    }
    if (writesStandardOutput) {
        ungz::noteResult(exitStatus, ungz::closeStandardOutput());
    }
    return ungz::finalStatus(exitStatus);
}
