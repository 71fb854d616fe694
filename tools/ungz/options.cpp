// SPDX-License-Identifier: MIT
#include "options.h"

#include <string_view>

namespace ungz {

namespace {

// Turns the command line into Options and derives output names from input names. parseArguments
// finds the row of OPTION_TABLE for each option, through findName or findLetter, and applies it by
// setting a bool field or by handing a value to a take function. Usage errors are said where they
// are found and travel back as null, false or ParseResult::UsageError, so callers only pass them
// on. Conflicts between options are checked once all arguments are read. deriveOutputName stands
// apart: it works on its parameters alone and says nothing when it fails.
void usageError(const std::string &line) { std::fprintf(stderr, "ungz: %s\n", line.c_str()); }

// Changes ASCII letters only, so suffix matching does not vary with the locale as tolower would.
char lowerAscii(char letter) { return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter; }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    // The size check above keeps this subtraction from wrapping.
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t at = 0; at < suffix.size(); ++at) {
        if (lowerAscii(tail[at]) != lowerAscii(suffix[at])) {
            return false;
        }
    }
    return true;
}

// Refuses a second -o, whereas a repeated -S or -p simply replaces the earlier value. The checks
// at the end of parseArguments go by haveOutput and not by the text, so the two have to be set
// together.
bool takeOutput(Options &options, std::string_view value) {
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
}

// An empty suffix is refused because deriveOutputName takes an empty one to mean that there is
// none, and -S would then silently do nothing.
bool takeSuffix(Options &options, std::string_view value) {
    if (value.empty()) {
        usageError("empty suffix; give -S a suffix such as .gz");
        return false;
    }
    options.suffix.assign(value);
    return true;
}

bool takeThreads(Options &options, std::string_view value) {
    uint32_t threads = 0;
    // Four digits reach 9999 at most, so an accepted value cannot have wrapped. Longer or
    // non-digit text still runs through the loop, but valid is false by then and the sum is not
    // used. 0012 reads as 12, and 0 fails the range check.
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
}

// Every option, once: a flag sets its field, a value option hands its value to take, and the
// two that end parsing say so.
struct OptionEntry {
    std::string_view name;
    // Null for an option with no field to set; --keep has neither flag nor take, so it is accepted
    // and changes nothing.
    bool Options::*flag;
    // Null for an option without a value. parseArguments goes by this pointer alone when it
    // decides whether to consume the next argument.
    bool (*take)(Options &, std::string_view);
    // Has to be filled in wherever take is set, since missingValue builds its sentence from it.
    std::string_view valueName; // "needs a ..." in the usage error
    // Anything but GO_ON makes parseArguments return as soon as the option is met, so arguments
    // after --help are not looked at.
    ParseResult ends;
    char letter;         // 0: long form only
    bool clears = false; // the flag is set false (-n undoes -N)
};

// Run serves twice: inside the loop it means that parsing continues, and as the final result that
// the arguments are complete and consistent.
constexpr ParseResult GO_ON = ParseResult::Run;

// A letter may stand in one row only, because findLetter returns the first that has it. A second
// spelling gets its own row with letter 0 and the same targets, which is how sameEffect recognizes
// the pair as one option. Row order also sets the order of the candidates in the ambiguity
// message.
const OptionEntry OPTION_TABLE[] = {
    {"--stdout", &Options::toStandardOutput, nullptr, "", GO_ON, 'c'},
    {"--to-stdout", &Options::toStandardOutput, nullptr, "", GO_ON, 0},
    {"--decompress", &Options::decompressAsked, nullptr, "", GO_ON, 'd'},
    {"--uncompress", &Options::decompressAsked, nullptr, "", GO_ON, 0},
    {"--force", &Options::force, nullptr, "", GO_ON, 'f'},
    {"--keep", nullptr, nullptr, "", GO_ON, 'k'},
    {"--output", nullptr, takeOutput, "a file name", GO_ON, 'o'},
    {"--list", &Options::list, nullptr, "", GO_ON, 'l'},
    {"--no-name", &Options::restoreName, nullptr, "", GO_ON, 'n', true},
    {"--name", &Options::restoreName, nullptr, "", GO_ON, 'N'},
    {"--threads", nullptr, takeThreads, "a number of threads", GO_ON, 'p'},
    {"--quiet", &Options::quiet, nullptr, "", GO_ON, 'q'},
    {"--recursive", &Options::recursive, nullptr, "", GO_ON, 'r'},
    {"--silent", &Options::quiet, nullptr, "", GO_ON, 0},
    {"--verbose", &Options::verbose, nullptr, "", GO_ON, 'v'},
    {"--progress", &Options::progress, nullptr, "", GO_ON, 0},
    {"--suffix", nullptr, takeSuffix, "a suffix", GO_ON, 'S'},
    {"--test", &Options::test, nullptr, "", GO_ON, 't'},
    {"--help", nullptr, nullptr, "", ParseResult::Help, 'h'},
    {"--version", nullptr, nullptr, "", ParseResult::Version, 'V'},
};

// The letter comes from inside an argument string and so is not 0, which keeps the long-only rows
// from matching.
const OptionEntry *findLetter(char letter) {
    for (const OptionEntry &entry : OPTION_TABLE) {
        if (entry.letter == letter) {
            return &entry;
        }
    }
    return nullptr;
}

// Name and letter are left out on purpose: --quiet and --silent count as one option, while --name
// and --no-name share a flag but differ in clears, so --n stays ambiguous.
bool sameEffect(const OptionEntry &one, const OptionEntry &other) {
    return one.flag == other.flag && one.take == other.take && one.ends == other.ends && one.clears == other.clears;
}

// The entry that name spells out or, as getopt_long allows, abbreviates without ambiguity
// (prefixes of spellings of one option, such as --stdout and --to-stdout, are not ambiguous).
// Null with the usage error said.
const OptionEntry *findName(std::string_view name, std::string_view argument) {
    const OptionEntry *found = nullptr;
    std::string candidates;
    bool ambiguous = false;
    for (const OptionEntry &entry : OPTION_TABLE) {
        // An exact spelling wins at once, even if earlier rows already matched it as a prefix.
        if (entry.name == name) {
            return &entry;
        }
        // The size test keeps a bare --, as left by --=x, from matching every row.
        if (name.size() > 2 && entry.name.starts_with(name)) {
            // Comparing with the first match is enough, because one row that differs from it
            // settles the matter. --std finds only --stdout, whereas --ver meets --verbose and
            // --version and is refused with both listed.
            ambiguous = ambiguous || (found != nullptr && !sameEffect(*found, entry));
            found = found == nullptr ? &entry : found;
            candidates.append(" ").append(entry.name);
        }
    }
    if (found == nullptr) {
        usageError("unknown option '" + std::string(argument) + "'; see 'ungz --help'");
        return nullptr;
    }
    if (ambiguous) {
        usageError("option '" + std::string(name) + "' is ambiguous; it could be" + candidates);
        return nullptr;
    }
    return found;
}

} // namespace

// Matches the suffix against the last path component but cuts it from the whole name, so the
// directory is kept: dir/a.tgz gives dir/a.tar. When no rule fits, it returns false and leaves
// output untouched.
bool deriveOutputName(const std::string &input, const std::string &extraSuffix, std::string &output) {
    const std::string_view name = input;
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    struct Rule {
        std::string_view suffix;
        std::string_view replacement;
    };
    // gzip's own names and those older tools gave it; .z in any case includes compress's .Z,
    // which is then reported as not gzip data.
    const Rule rules[] = {{extraSuffix, ""}, {".gz", ""}, {"-gz", ""},      {".z", ""},
                          {"-z", ""},        {"_z", ""},  {".tgz", ".tar"}, {".taz", ".tar"}};
    for (const Rule &rule : rules) {
        // The first rule that fits wins, which is why the extra suffix stands at the front: with
        // .tar.gz given, a.tar.gz becomes a, and without it a.tar. The name must be longer than
        // the suffix, so a file called just .gz has no output name.
        if (!rule.suffix.empty() && base.size() > rule.suffix.size() && endsWithIgnoringCase(base, rule.suffix)) {
            const std::string_view stem = base.substr(0, base.size() - rule.suffix.size());
            // Checked only when nothing is appended; ..tgz becomes ..tar, which is an ordinary
            // name.
            if (rule.replacement.empty() && (stem == "." || stem == "..")) {
                return false; // ..gz would name the directory itself
            }
            output.assign(name.substr(0, name.size() - rule.suffix.size()));
            output += rule.replacement;
            return true;
        }
    }
    return false;
}

// The stream is the caller's choice. Nothing ties this text to OPTION_TABLE or to the rules of
// deriveOutputName, so a change to either has to be made here as well.
void printHelp(std::FILE *stream) {
    std::fputs("Usage: ungz [OPTIONS] [FILE.gz... | DIRECTORY...]\n"
               "Decode gzip files: FILE.gz becomes FILE and FILE.tgz becomes FILE.tar, beside the input\n"
               "(also -gz, .z, -z, _z -> FILE and .taz -> FILE.tar; suffixes in any letter case).\n"
               "With no FILE, or with -, standard input is decoded to standard output. Every member\n"
               "of a file is decoded, in order, into its one output.\n"
               "The input is always kept; an existing output is never replaced without -f, and\n"
               "never an input of the run or a file it wrote, even with -f.\n"
               "\n"
               "Options:\n"
               "  -c, --stdout         write to standard output; several inputs are concatenated\n"
               "  -d, --decompress     accepted for compatibility: decoding is all ungz does\n"
               "  -f, --force          replace an existing output; read from or write to a terminal\n"
               "  -k, --keep           accepted for compatibility: the input is always kept\n"
               "  -l, --list           list each input: compressed and decoded sizes (exact: every\n"
               "                       member is decoded to count them), ratio, stored time and name\n"
               "  -N, --name           name the output as the header says (a name without a path\n"
               "                       part), and give it the header's modification time\n"
               "  -n, --no-name        the default: the output is named after the input, with its time\n"
               "  -o, --output OUTPUT  write the single input to OUTPUT (- is standard output); a device,\n"
               "                       a FIFO or /dev/stdout is written into, as the shell's > would\n"
               "  -p, --threads N      decode a large member on N threads (default: every processor,\n"
               "                       if 4 or more, for a file or pipe of 8 MiB or more, else 1)\n"
               "  -q, --quiet          no progress bar and no warnings (errors are still reported);\n"
               "                       also --silent\n"
               "  -r, --recursive      decode every file with a known suffix in the directories named,\n"
               "                       beside itself; symbolic links met on the way are not followed\n"
               "  -v, --verbose        also note trailing zero padding, and threads of -p that could not\n"
               "                       start\n"
               "      --progress       draw the progress bar on a terminal even as a filter or in the\n"
               "                       background (by default only for named files, in the foreground)\n"
               "  -S, --suffix SUF     also take SUF as the suffix to remove (tried before .gz, .tgz)\n"
               "  -t, --test           decode and check every member, write nothing\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n"
               "  --                   end of options: later arguments are files\n"
               "Long options may be shortened to any prefix that names one option (--std, --decomp).\n"
               "\n"
               "Outputs are decoded into a temporary .NAME.ungz-XXXXXX in the output's directory and\n"
               "get their final name, with the input's owner, mode and modification time, only once\n"
               "every member checked out and the data are synced; a failure or a signal while\n"
               "decoding leaves nothing under the final name; a signal that was ignored when ungz\n"
               "started (as under nohup) stays ignored.\n"
               "Zero bytes after the last member (padding) are ignored. Bytes that do not start a\n"
               "member are ignored with a warning: the members before them are decoded and kept.\n"
               "\n"
               "Exit status:\n"
               "  0   every input was decoded\n"
               "  1   an output could not be created or written (it exists, no such directory, disk\n"
               "      full, write error)\n"
               "  2   an input could not be opened or read, or memory ran out\n"
               "  3   an input is not gzip data, or is corrupt or truncated\n"
               "  4   decoded, with a warning: data after the last member that are not a member\n"
               "  64  usage error, or standard input or output is a terminal without -f (nothing is\n"
               "      decoded); or an input whose output name cannot be derived (it is skipped and\n"
               "      the others are decoded)\n"
               "With several inputs, each failure is reported and the status is the largest of 1, 2\n"
               "and 3 that occurred; else 64 when a name was skipped; else 4 when there was a warning.\n",
               stream);
}

// Writes into options as it goes, so after any result but Run they hold just what came before the
// stop. Options and file names may be mixed in any order: a.gz -o b works like -o b a.gz.
ParseResult parseArguments(int argc, char **argv, Options &options) {
    bool optionsEnded = false;
    // Returns GO_ON, or what ends parsing; value is the option's value when it takes one.
    auto apply = [&](const OptionEntry &entry, std::string_view value) {
        if (entry.take != nullptr) {
            return entry.take(options, value) ? GO_ON : ParseResult::UsageError;
        }
        if (entry.flag != nullptr) {
            // Each flag overwrites the last, so of -N and -n the one given later wins.
            options.*entry.flag = !entry.clears;
        }
        return entry.ends;
    };
    auto missingValue = [](std::string_view shown, const OptionEntry &entry) {
        usageError("option " + std::string(shown) + " needs " + std::string(entry.valueName) + "; see 'ungz --help'");
        return ParseResult::UsageError;
    };

    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // A lone - is an input and not an option, and an empty argument is passed on as an input
        // too. After -- everything is, so a file named -x can be reached.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            options.inputs.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.starts_with("--")) {
            // --name, --name=VALUE or --name VALUE.
            const std::string_view name = argument.substr(0, argument.find('='));
            // Without an = find gives npos and substr keeps the whole argument, so equal sizes
            // mean no value. --suffix= does have one, the empty value, and takeSuffix refuses it.
            const bool hasValue = name.size() != argument.size();
            const OptionEntry *entry = findName(name, argument);
            if (entry == nullptr) {
                return ParseResult::UsageError;
            }
            // Caught here because apply would drop the value of a flag without a word.
            if (hasValue && entry->take == nullptr) {
                usageError("option " + std::string(entry->name) + " takes no value, but was given '" +
                           std::string(argument.substr(name.size() + 1)) + "'; see 'ungz --help'");
                return ParseResult::UsageError;
            }
            std::string_view value;
            if (hasValue) {
                value = argument.substr(name.size() + 1);
            } else if (entry->take != nullptr) {
                if (index + 1 >= argc) {
                    return missingValue(entry->name, *entry);
                }
                // The next argument is taken whatever it looks like, so --output --force names a
                // file --force. Advancing index keeps the outer loop from reading it again.
                value = argv[++index];
            }
            const ParseResult result = apply(*entry, value);
            if (result != GO_ON) {
                return result;
            }
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of it or the next argument.
        for (size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            const OptionEntry *entry = findLetter(letter);
            if (entry == nullptr) {
                usageError(std::string("unknown option '-") + letter + "'; see 'ungz --help'");
                return ParseResult::UsageError;
            }
            std::string_view value;
            // -p4 hands over 4, and -qp 4 sets quiet and then takes the next argument. An = is not
            // removed in the short form: -p=4 passes =4, which takeThreads refuses.
            if (entry->take != nullptr) {
                if (at + 1 < argument.size()) {
                    value = argument.substr(at + 1);
                } else if (index + 1 < argc) {
                    value = argv[++index];
                } else {
                    return missingValue(std::string("-") + letter, *entry);
                }
                // Ends the loop over the cluster, since any letters left were the value and not
                // options.
                at = argument.size();
            }
            const ParseResult result = apply(*entry, value);
            // The letters before this one have already taken effect: -vh sets verbose and then
            // returns Help.
            if (result != GO_ON) {
                return result;
            }
        }
    }

    // From here on, a run without names is the same as one given - explicitly.
    if (options.inputs.empty()) {
        options.inputs.emplace_back("-");
    }
    // This and the checks below wait for the end of the loop, because a conflicting option or a
    // second input may follow -o.
    if (options.haveOutput && options.inputs.size() > 1) {
        usageError("-o names the output of a single input, but several were given; run ungz once per file to use -o, "
                   "or drop -o");
        return ParseResult::UsageError;
    }
    // Only one line is said per run: with both -l and -r set it names -l, and the check below
    // likewise names -t before -c.
    if (options.haveOutput && (options.list || options.recursive)) {
        usageError(options.list ? "-o cannot be combined with -l, which writes no output"
                                : "-o cannot be combined with -r, which decodes every file beside itself");
        return ParseResult::UsageError;
    }
    if (options.haveOutput && (options.toStandardOutput || options.test)) {
        usageError(options.test ? "-o cannot be combined with -t, which writes no output"
                                : "-o cannot be combined with -c, which writes to standard output");
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

} // namespace ungz
