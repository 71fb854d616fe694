// SPDX-License-Identifier: MIT
#include "options.h"

#include <string_view>

namespace ungz {

namespace {

void usageError(const std::string &line) { std::fprintf(stderr, "ungz: %s\n", line.c_str()); }

char lowerAscii(char letter) { return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter; }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t at = 0; at < suffix.size(); ++at) {
        if (lowerAscii(tail[at]) != lowerAscii(suffix[at])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool deriveOutputName(const std::string &input, const std::string &extraSuffix, std::string &output) {
    const std::string_view name = input;
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    struct Rule {
        std::string_view suffix;
        std::string_view replacement;
    };
    const Rule rules[] = {{extraSuffix, ""}, {".gz", ""}, {".tgz", ".tar"}};
    for (const Rule &rule : rules) {
        if (!rule.suffix.empty() && base.size() > rule.suffix.size() && endsWithIgnoringCase(base, rule.suffix)) {
            output.assign(name.substr(0, name.size() - rule.suffix.size()));
            output += rule.replacement;
            return true;
        }
    }
    return false;
}

void printHelp(std::FILE *stream) {
    std::fputs("Usage: ungz [OPTIONS] [FILE.gz...]\n"
               "Decode gzip files: FILE.gz becomes FILE and FILE.tgz becomes FILE.tar, beside the input\n"
               "(suffixes in any letter case). With no FILE, or with -, standard input is decoded to\n"
               "standard output. Every member of a file is decoded, in order, into its one output.\n"
               "The input is always kept; an existing output is never replaced without -f.\n"
               "\n"
               "Options:\n"
               "  -c, --stdout         write to standard output; several inputs are concatenated\n"
               "  -d, --decompress     accepted for compatibility: decoding is all ungz does\n"
               "  -f, --force          replace an existing output; read from or write to a terminal\n"
               "  -k, --keep           accepted for compatibility: the input is always kept\n"
               "  -o, --output OUTPUT  write the single input to OUTPUT (- is standard output)\n"
               "  -p, --threads N      decode a large member on N threads (default: every processor\n"
               "                       for a regular file of 8 MiB or more, else 1; -p 1 is one thread)\n"
               "  -q, --quiet          no progress bar and no warnings (errors are still reported)\n"
               "  -S, --suffix SUF     also take SUF as the suffix to remove (tried before .gz, .tgz)\n"
               "  -t, --test           decode and check every member, write nothing\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n"
               "  --                   end of options: later arguments are files\n"
               "\n"
               "Outputs are decoded into a temporary .NAME.ungz-XXXXXX in the output's directory and\n"
               "get their final name, with the input's mode and modification time, only once every\n"
               "member checked out; a failure or a signal leaves nothing under the final name.\n"
               "Zero bytes after the last member, or bytes that do not start a member, are ignored\n"
               "with a warning: the members before them are decoded and kept.\n"
               "\n"
               "Exit status:\n"
               "  0   every input was decoded\n"
               "  1   an output could not be created or written (it exists, no such directory, disk\n"
               "      full, write error)\n"
               "  2   an input could not be opened or read, or memory ran out\n"
               "  3   an input is not gzip data, or is corrupt or truncated\n"
               "  4   decoded, with a warning: trailing zeros or trailing data after the last member\n"
               "  64  usage error, or standard input or output is a terminal without -f (nothing is\n"
               "      decoded); or an input whose output name cannot be derived (it is skipped and\n"
               "      the others are decoded)\n"
               "With several inputs, each failure is reported and the status is the largest of 1, 2,\n"
               "3 and 64 that occurred; 4 only when there was a warning and no failure.\n",
               stream);
}

ParseResult parseArguments(int argc, char **argv, Options &options) {
    bool optionsEnded = false;

    auto takeOutput = [&](std::string_view value) {
        if (options.haveOutput) {
            usageError("-o given more than once; name one output");
            return false;
        }
        if (value.empty()) {
            usageError("empty output name; give a file name to -o");
            return false;
        }
        options.output.assign(value);
        options.haveOutput = true;
        return true;
    };
    auto takeThreads = [&](std::string_view value) {
        uint32_t threads = 0;
        bool valid = !value.empty() && value.size() <= 4;
        for (const char digit : value) {
            valid = valid && digit >= '0' && digit <= '9';
            threads = threads * 10 + static_cast<uint32_t>(digit - '0');
        }
        if (!valid || threads < 1 || threads > MAX_THREADS) {
            usageError("-p needs a number of threads from 1 to " + std::to_string(MAX_THREADS) + ", not '" +
                       std::string(value) + "'");
            return false;
        }
        options.threads = threads;
        return true;
    };
    auto takeSuffix = [&](std::string_view value) {
        if (value.empty()) {
            usageError("empty suffix; give -S a suffix such as .gz");
            return false;
        }
        options.suffix.assign(value);
        return true;
    };
    // Long options that take a value: --name=VALUE or --name VALUE.
    auto longValue = [&](std::string_view argument, std::string_view name, int &index, std::string_view &value) {
        if (argument.size() > name.size()) {
            value = argument.substr(name.size() + 1);
            return true;
        }
        if (index + 1 >= argc) {
            usageError("option " + std::string(name) + (name == "--output" ? " needs a file name" : " needs a value") +
                       "; see 'ungz --help'");
            return false;
        }
        value = argv[++index];
        return true;
    };

    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            options.inputs.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.starts_with("--")) {
            const std::string_view name = argument.substr(0, argument.find('='));
            const bool hasValue = name.size() != argument.size();
            std::string_view value;
            if (name == "--output" || name == "--suffix" || name == "--threads") {
                if (!longValue(argument, name, index, value) ||
                    !(name == "--output" ? takeOutput(value)
                      : name == "--suffix" ? takeSuffix(value)
                                           : takeThreads(value))) {
                    return ParseResult::UsageError;
                }
                continue;
            }
            struct Flag {
                std::string_view name;
                bool *set;
            };
            bool ignored = false;
            const Flag flags[] = {{"--quiet", &options.quiet},
                                  {"--force", &options.force},
                                  {"--stdout", &options.toStandardOutput},
                                  {"--to-stdout", &options.toStandardOutput},
                                  {"--test", &options.test},
                                  {"--decompress", &ignored},
                                  {"--uncompress", &ignored},
                                  {"--keep", &ignored}};
            bool known = false;
            for (const Flag &flag : flags) {
                if (!hasValue && name == flag.name) {
                    *flag.set = true;
                    known = true;
                }
            }
            if (known) {
                continue;
            }
            if (!hasValue && name == "--help") {
                return ParseResult::Help;
            }
            if (!hasValue && name == "--version") {
                return ParseResult::Version;
            }
            usageError("unknown option '" + std::string(argument) + "'; see 'ungz --help'");
            return ParseResult::UsageError;
        }
        // A cluster of short options; -o, -p and -S take the rest of it or the next argument.
        for (size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            switch (letter) {
            case 'q':
                options.quiet = true;
                continue;
            case 'f':
                options.force = true;
                continue;
            case 'c':
                options.toStandardOutput = true;
                continue;
            case 't':
                options.test = true;
                continue;
            case 'd':
            case 'k':
                continue;
            case 'h':
                return ParseResult::Help;
            case 'V':
                return ParseResult::Version;
            case 'o':
            case 'p':
            case 'S': {
                std::string_view value;
                if (at + 1 < argument.size()) {
                    value = argument.substr(at + 1);
                } else if (index + 1 < argc) {
                    value = argv[++index];
                } else {
                    usageError(std::string("option -") + letter +
                               (letter == 'o' ? " needs a file name" : " needs a value") + "; see 'ungz --help'");
                    return ParseResult::UsageError;
                }
                if (!(letter == 'o' ? takeOutput(value) : letter == 'p' ? takeThreads(value) : takeSuffix(value))) {
                    return ParseResult::UsageError;
                }
                at = argument.size();
                continue;
            }
            default:
                usageError(std::string("unknown option '-") + letter + "'; see 'ungz --help'");
                return ParseResult::UsageError;
            }
        }
    }

    if (options.inputs.empty()) {
        options.inputs.emplace_back("-");
    }
    if (options.haveOutput && options.inputs.size() > 1) {
        usageError("-o names the output of a single input, but several were given; run ungz once per file to use -o, "
                   "or drop -o");
        return ParseResult::UsageError;
    }
    if (options.haveOutput && (options.toStandardOutput || options.test)) {
        usageError(std::string("-o cannot be combined with ") + (options.test ? "-t" : "-c") +
                   ", which choose the output themselves");
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

} // namespace ungz
