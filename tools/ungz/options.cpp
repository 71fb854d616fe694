// SPDX-License-Identifier: MIT
#include "options.h"

#include <string_view>

namespace ungz {

namespace {

void usageError(const std::string &line) { std::fprintf(stderr, "ungz: %s\n", line.c_str()); }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

bool deriveOutputName(const std::string &input, std::string &output) {
    const std::string_view name = input;
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (endsWith(base, ".gz") && base.size() > 3) {
        output.assign(name.substr(0, name.size() - 3));
        return true;
    }
    if (endsWith(base, ".tgz") && base.size() > 4) {
        output.assign(name.substr(0, name.size() - 4));
        output += ".tar";
        return true;
    }
    return false;
}

void printHelp(std::FILE *stream) {
    std::fputs("Usage: ungz [OPTIONS] FILE.gz...\n"
               "       ungz [OPTIONS] -o OUTPUT {FILE | -}\n"
               "Decode gzip files: FILE.gz becomes FILE and FILE.tgz becomes FILE.tar, beside the input.\n"
               "An existing output is never overwritten and the input is never deleted.\n"
               "\n"
               "Options:\n"
               "  -o, --output OUTPUT  write the single input to OUTPUT\n"
               "  -q, --quiet          show no progress bar (errors are still reported)\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n"
               "  --                   end of options: later arguments are files\n"
               "  -                    as FILE: read standard input (needs -o)\n"
               "\n"
               "Exit status:\n"
               "  0   every input was decoded\n"
               "  1   an output could not be created or written (it exists, no such directory, ...)\n"
               "  2   an input could not be opened or read, or memory ran out\n"
               "  3   an input is not gzip data, or is corrupt or truncated\n"
               "  64  usage error: no input, unknown option, no name can be derived, -o with\n"
               "      several inputs, or - without -o\n"
               "With several inputs, each failure is reported and the status is the largest one.\n",
               stream);
}

ParseResult parseArguments(int argc, char **argv, Options &options) {
    std::vector<std::string> inputs;
    std::string output;
    bool haveOutput = false;
    bool optionsEnded = false;

    auto takeOutput = [&](std::string_view value) {
        if (haveOutput) {
            usageError("-o given more than once; name one output");
            return false;
        }
        if (value.empty()) {
            usageError("empty output name; give a file name to -o");
            return false;
        }
        if (value == "-") {
            usageError("cannot write to standard output; name an output file with -o");
            return false;
        }
        output.assign(value);
        haveOutput = true;
        return true;
    };

    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            inputs.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.starts_with("--")) {
            const std::string_view name = argument.substr(0, argument.find('='));
            const bool hasValue = name.size() != argument.size();
            if (name == "--output") {
                if (hasValue) {
                    if (!takeOutput(argument.substr(name.size() + 1))) {
                        return ParseResult::UsageError;
                    }
                } else if (index + 1 >= argc) {
                    usageError("option --output needs a file name; see 'ungz --help'");
                    return ParseResult::UsageError;
                } else if (!takeOutput(argv[++index])) {
                    return ParseResult::UsageError;
                }
                continue;
            }
            if (!hasValue && name == "--help") {
                return ParseResult::Help;
            }
            if (!hasValue && name == "--version") {
                return ParseResult::Version;
            }
            if (!hasValue && name == "--quiet") {
                options.quiet = true;
                continue;
            }
            usageError("unknown option '" + std::string(argument) + "'; see 'ungz --help'");
            return ParseResult::UsageError;
        }
        // A cluster of short options; -o takes the rest of it or the next argument.
        for (size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            if (letter == 'q') {
                options.quiet = true;
            } else if (letter == 'h') {
                return ParseResult::Help;
            } else if (letter == 'V') {
                return ParseResult::Version;
            } else if (letter == 'o') {
                std::string_view value;
                if (at + 1 < argument.size()) {
                    value = argument.substr(at + 1);
                } else if (index + 1 < argc) {
                    value = argv[++index];
                } else {
                    usageError("option -o needs a file name; see 'ungz --help'");
                    return ParseResult::UsageError;
                }
                if (!takeOutput(value)) {
                    return ParseResult::UsageError;
                }
                break;
            } else {
                usageError(std::string("unknown option '-") + letter + "'; see 'ungz --help'");
                return ParseResult::UsageError;
            }
        }
    }

    if (inputs.empty()) {
        usageError("no input file; usage: ungz [OPTIONS] FILE.gz... (see 'ungz --help')");
        return ParseResult::UsageError;
    }
    if (haveOutput && inputs.size() > 1) {
        usageError("-o names the output of a single input, but several were given; run ungz once per file to use -o, "
                   "or drop -o");
        return ParseResult::UsageError;
    }
    for (const std::string &input : inputs) {
        Job job;
        job.input = input;
        job.fromStandardInput = input == "-";
        if (haveOutput) {
            job.output = output;
        } else if (job.fromStandardInput) {
            usageError("standard input has no name to derive an output from; name the output with -o");
            return ParseResult::UsageError;
        } else if (!deriveOutputName(input, job.output)) {
            usageError(input + ": cannot derive an output name (no .gz or .tgz suffix); name it with -o");
            return ParseResult::UsageError;
        }
        options.jobs.push_back(std::move(job));
    }
    return ParseResult::Run;
}

} // namespace ungz
