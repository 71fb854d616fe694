// SPDX-License-Identifier: MIT
// Decoding throughput of qxUnGz against zlib, libdeflate and ISA-L on a corpus of gzip files.
// Every engine reads the compressed file from memory and writes the decoded bytes to a file on
// a tmpfs, so the numbers compare decoders, not disks. Each engine's output is checked (length
// and CRC-32 against the original file) before it is timed, and every timed run is checked for
// its result and length. Runs are timed in process CPU time (the kernel's side of the writes
// included), engine after engine in each round; a ratio is the median of the per-round ratios.
#include "benchIo.h"
#include "heapCounter.h"
#include "qxungz.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using qxbench::CHUNK;
using qxbench::createOutput;
using qxbench::Engine;
using qxbench::isalEngine;
using qxbench::MemoryCursor;
using qxbench::writeAll;

// The size comes from seeking to the end, and the read then has to deliver all of it: a short read
// sets the stream's fail state and returns false. An empty file gives an empty vector and true.
bool readWholeFile(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char *>(out.data()), size));
}

uint32_t crcOf(const uint8_t *data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib's length parameter is a uInt, so the data is fed in steps of at most 1 GiB; the
        // cast then loses nothing.
        const uInt step = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, step);
        data += step;
        size -= step;
    }
    return static_cast<uint32_t>(crc);
}

// ---- engines: each decodes `input` into a new file at `outputPath`; true on success ----

struct HostSource {
    InputSource record; // first, so that the library's pointer is also ours
    MemoryCursor cursor;
};

// There is nothing to rewind, because decodeQx builds a new HostSource with its cursor at 0 for
// each decode.
int32_t QXUNGZ_CALL hostBegin(InputSource *) { return 1; }

int32_t QXUNGZ_CALL hostRead(InputSource *source, uint8_t *buffer, uint32_t size) {
    auto *host = reinterpret_cast<HostSource *>(source);
    return static_cast<int32_t>(host->cursor.take(buffer, size));
}

bool decodeQx(const std::vector<uint8_t> &input, const char *outputPath) {
    HostSource host{};
    host.record.begin = hostBegin;
    host.record.read = hostRead;
    host.record.finish = nullptr;
    host.cursor = {input.data(), input.size(), 0};
    // The library gets the path and makes the output file itself, so unlike the other engines this
    // one has no descriptor to open, write or close.
    return qxUnGz(&host.record, outputPath, 0, 0) == QXUNGZ_OK;
}

bool decodeZlib(const std::vector<uint8_t> &input, const char *outputPath) {
    auto *in = static_cast<uint8_t *>(std::malloc(CHUNK));
    auto *out = static_cast<uint8_t *>(std::malloc(CHUNK));
    z_stream stream{};
    // For zlib, 31 means the largest window (15) plus 16 for the gzip format, so inflate parses
    // the header and checks the trailer itself.
    bool ok = in != nullptr && out != nullptr && inflateInit2(&stream, 31) == Z_OK;
    // Kept apart from `ok`, which may turn false later: a stream that was set up needs inflateEnd
    // whether or not the decode succeeds.
    const bool initialised = ok;
    const int fd = ok ? createOutput(outputPath) : -1;
    ok = ok && fd >= 0;
    MemoryCursor cursor{input.data(), input.size(), 0};
    int status = Z_OK;
    while (ok && status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            stream.avail_in = static_cast<uInt>(cursor.take(in, CHUNK));
            stream.next_in = in;
            if (stream.avail_in == 0) {
                ok = false; // truncated
                break;
            }
        }
        stream.next_out = out;
        stream.avail_out = CHUNK;
        status = inflate(&stream, Z_NO_FLUSH);
        // Each call has both input and a whole output buffer, so it can make progress, and any
        // other status is a real error.
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false;
            break;
        }
        // The write comes before the loop tests for Z_STREAM_END, so the bytes of the final call
        // reach the file too.
        ok = writeAll(fd, out, CHUNK - stream.avail_out);
    }
    if (fd >= 0) {
        // Closing first and testing `ok` second closes the file on every path and keeps an earlier
        // failure.
        ok = ::close(fd) == 0 && ok;
    }
    if (initialised) {
        inflateEnd(&stream);
    }
    std::free(out);
    std::free(in);
    return ok;
}

uint32_t trailerLength(const std::vector<uint8_t> &input) {
    // A gzip member has at least a 10-byte header and an 8-byte trailer. Anything shorter yields 0
    // here, and the last four bytes are not read.
    if (input.size() < 18) {
        return 0;
    }
    const uint8_t *t = input.data() + input.size() - 4;
    // The length is stored with its lowest byte first: 10 27 00 00 in hex gives 0x2710, or 10000.
    // Widening each byte to uint32_t keeps the shift by 24 out of signed arithmetic.
    return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
}

bool decodeLibdeflate(const std::vector<uint8_t> &input, const char *outputPath) {
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    // Whole-buffer decoding needs the size up front; the trailer holds it modulo 2^32.
    const size_t capacity = std::max<size_t>(trailerLength(input), 1);
    // The capacity is at least 1 because malloc(0) may return null, which would look like a lack
    // of memory for an empty output.
    auto *out = static_cast<uint8_t *>(std::malloc(capacity));
    size_t produced = 0;
    bool ok = decompressor != nullptr && out != nullptr &&
              libdeflate_gzip_decompress(decompressor, input.data(), input.size(), out, capacity, &produced) ==
                  LIBDEFLATE_SUCCESS;
    // The file is created only once the whole output is in memory, and then gets it in one
    // writeAll call rather than in pieces of CHUNK.
    if (ok) {
        const int fd = createOutput(outputPath);
        ok = fd >= 0 && writeAll(fd, out, produced);
        if (fd >= 0) {
            ok = ::close(fd) == 0 && ok;
        }
    }
    std::free(out);
    if (decompressor != nullptr) {
        libdeflate_free_decompressor(decompressor);
    }
    return ok;
}

// qxungz stands first because main computes ratios only when decodeQx is the first chosen engine.
// The array is static, so the pointers that allEngines hands out stay valid for the whole run.
const Engine BUILT_IN_ENGINES[] = {{"qxungz", decodeQx}, {"zlib", decodeZlib}, {"libdeflate", decodeLibdeflate}};

// The engines of this build: ISA-L only where its library exists for the target.
std::vector<const Engine *> allEngines() {
    std::vector<const Engine *> engines;
    for (const Engine &engine : BUILT_IN_ENGINES) {
        engines.push_back(&engine);
    }
    if (const Engine *isal = isalEngine()) {
        engines.push_back(isal);
    }
    return engines;
}

// ---- the run ----

struct Options {
    // Warm-up rounds run like the timed ones, but main does not record their times.
    int warmups = 1;
    int runs = 5;
    bool verifyOnly = false;
    std::string tmpDir = "/dev/shm";
    std::string csvPath;
    std::vector<const Engine *> engines;
    std::vector<std::string> files;
};

// One file of the corpus. The expected size and CRC come from the original file rather than from
// the gzip trailer, so they do not depend on the data under test.
struct Case {
    std::string path;
    std::string name;
    std::vector<uint8_t> compressed;
    size_t decodedSize = 0;
    uint32_t decodedCrc = 0;
};

// Taking the vector by value lets it sort a copy. An even count averages the middle two: 4, 1, 3,
// 2 gives 2.5.
double medianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The index in `seconds` is the timed round, and it must mean the same round for every engine,
// since medianRoundRatio pairs results by index. timed() drops the gaps and with them that
// pairing, so it serves only figures about a single engine.
struct Result {
    bool verified = false;
    size_t peakHeap = 0;
    std::vector<double> seconds; // one per timed round; NAN where the round was not run
    std::vector<double> timed() const {
        std::vector<double> valid;
        for (double t : seconds) {
            if (!std::isnan(t)) {
                valid.push_back(t);
            }
        }
        return valid;
    }
    double median() const { return medianOf(timed()); }
};

// Ours over theirs in speed, round by round, and the median of those: drift of the machine
// during a run then cancels within each round.
double medianRoundRatio(const Result &ours, const Result &theirs) {
    // With ours at 0.5 and 0.6 s and theirs at 1.0 and 1.8 s, the ratios are 2 and 3 and the
    // result is 2.5; above 1 means ours is faster. Rounds with a gap on either side are skipped,
    // and with none left the result is 0.
    std::vector<double> ratios;
    for (size_t r = 0; r < ours.seconds.size() && r < theirs.seconds.size(); ++r) {
        if (!std::isnan(ours.seconds[r]) && !std::isnan(theirs.seconds[r]) && ours.seconds[r] > 0) {
            ratios.push_back(theirs.seconds[r] / ours.seconds[r]);
        }
    }
    return medianOf(ratios);
}

double cpuSeconds() {
    timespec now{};
    // This clock adds up the CPU time of all threads in the process, so an engine gains nothing in
    // these figures by spreading its work over threads.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: qxbench [--runs N] [--warmups N] [--engines a,b,...] [--tmp DIR] [--csv FILE]\n"
                 "               [--verify-only] (FILE.TAG.gz | DIR)...\n"
                 "  each NAME.TAG.gz is checked against the original NAME beside it; a DIR stands for its *.gz\n"
                 "  engines: qxungz, zlib, libdeflate, isal where built (default: all of this build)\n");
    std::exit(2);
}

int parseCount(const char *text, int least) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // `end == text` catches text without a number and `*end` catches a tail as in `5x`. A value
    // too large for long is clamped by strtol and then fails the limit of 1000, which also keeps
    // the cast to int exact.
    if (end == text || *end != '\0' || value < least || value > 1000) {
        usage();
    }
    return static_cast<int>(value);
}

Options parseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value matches none of the branches that need one and
        // falls through to the leading-dash test, which ends in usage().
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue) {
            options.runs = parseCount(argv[++i], 1);
        } else if (arg == "--warmups" && hasValue) {
            options.warmups = parseCount(argv[++i], 0);
        } else if (arg == "--tmp" && hasValue) {
            options.tmpDir = argv[++i];
        } else if (arg == "--csv" && hasValue) {
            options.csvPath = argv[++i];
        } else if (arg == "--verify-only") {
            options.verifyOnly = true;
        } else if (arg == "--engines" && hasValue) {
            std::string list = argv[++i];
            size_t start = 0;
            // The test is `<=` so that the name after a trailing comma is still examined. For
            // `a,b` the start goes 0, 2, 4 and the loop ends; for `zlib,` the second name is empty
            // and is refused as unknown.
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                const std::string name = list.substr(start, comma - start);
                const Engine *found = nullptr;
                for (const Engine *engine : allEngines()) {
                    if (name == engine->name) {
                        found = engine;
                    }
                }
                if (found == nullptr) {
                    std::fprintf(stderr, "unknown engine '%s'\n", name.c_str());
                    usage();
                }
                // Engines keep the order in which they were named, and that order decides which
                // one main takes as the base of the ratios.
                options.engines.push_back(found);
                start = comma + 1;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            usage();
        } else {
            namespace fs = std::filesystem;
            if (fs::is_directory(arg)) {
                std::vector<std::string> found;
                for (const auto &entry : fs::directory_iterator(arg)) {
                    if (entry.is_regular_file() && entry.path().extension() == ".gz") {
                        found.push_back(entry.path().string());
                    }
                }
                // A directory iterator promises no order, so sorting makes the files run and print
                // in the same order each time.
                std::sort(found.begin(), found.end());
                options.files.insert(options.files.end(), found.begin(), found.end());
            } else {
                options.files.push_back(arg);
            }
        }
    }
    if (options.engines.empty()) {
        options.engines = allEngines();
    }
    if (options.files.empty()) {
        usage();
    }
    return options;
}

// NAME.TAG.gz -> NAME
std::string originalOf(const std::string &gzPath) {
    // The caller must have checked that the path ends in `.gz`, since three characters are cut off
    // unseen. `/c/a.txt.l6.gz` becomes `/c/a.txt.l6` and then `/c/a.txt`.
    std::string stem = gzPath.substr(0, gzPath.size() - 3);
    const size_t dot = stem.rfind('.');
    const size_t slash = stem.rfind('/');
    // A dot before the last slash belongs to a directory: `./x.gz` has no tag, so the result is
    // empty, which loadCase reports as an error.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return stem.substr(0, dot);
}

bool loadCase(const std::string &path, Case &c) {
    if (path.size() < 4 || path.compare(path.size() - 3, 3, ".gz") != 0) {
        std::fprintf(stderr, "%s: not a .gz file\n", path.c_str());
        return false;
    }
    const std::string original = originalOf(path);
    std::vector<uint8_t> plain;
    if (original.empty() || !readWholeFile(original, plain)) {
        std::fprintf(stderr, "%s: cannot read its original '%s'\n", path.c_str(), original.c_str());
        return false;
    }
    if (!readWholeFile(path, c.compressed)) {
        std::fprintf(stderr, "%s: cannot read\n", path.c_str());
        return false;
    }
    c.path = path;
    c.name = std::filesystem::path(path).filename().string();
    c.decodedSize = plain.size();
    // Only the length and CRC of the original are kept; its bytes are released on return, before
    // any engine runs.
    c.decodedCrc = crcOf(plain.data(), plain.size());
    return true;
}

// One decode; the output file is removed afterwards, outside the timed span.
bool runOnce(const Engine &engine, const Case &c, const std::string &outputPath, double *seconds) {
    ::unlink(outputPath.c_str());
    // Only the decode lies between the two clock readings; removing the file and looking up its
    // size stay outside.
    const double start = cpuSeconds();
    const bool ok = engine.decode(c.compressed, outputPath.c_str());
    const double stop = cpuSeconds();
    struct stat info {};
    // A timed run is checked by length alone. Comparing the contents is left to verify, which main
    // calls for each engine before the rounds.
    const bool sized = ::stat(outputPath.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) == c.decodedSize;
    ::unlink(outputPath.c_str());
    if (seconds != nullptr) {
        *seconds = stop - start;
    }
    return ok && sized;
}

bool verify(const Engine &engine, const Case &c, const std::string &outputPath, size_t *peakHeap) {
    ::unlink(outputPath.c_str());
    // The reset comes directly before the decode and the peak is read directly after it, so that
    // the buffer for reading the output back does not count towards the engine's heap.
    heapCounterReset();
    const bool ok = engine.decode(c.compressed, outputPath.c_str());
    *peakHeap = heapCounterPeakSinceReset();
    std::vector<uint8_t> decoded;
    const bool read = readWholeFile(outputPath, decoded);
    ::unlink(outputPath.c_str());
    // Reading back is tested along with the engine's own result, since an engine may report
    // success and still leave no readable file.
    if (!ok || !read) {
        std::fprintf(stderr, "%s %s: decoding failed\n", engine.name, c.name.c_str());
        return false;
    }
    const uint32_t crc = crcOf(decoded.data(), decoded.size());
    if (decoded.size() != c.decodedSize || crc != c.decodedCrc) {
        std::fprintf(stderr, "%s %s: output differs (%zu bytes, crc %08x; want %zu bytes, crc %08x)\n", engine.name,
                     c.name.c_str(), decoded.size(), crc, c.decodedSize, c.decodedCrc);
        return false;
    }
    return true;
}

// Megabytes are decimal: 50,000,000 bytes in 0.25 s give 200. A time of zero gives 0 instead of a
// division by zero.
double megabytesPerSecond(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parseOptions(argc, argv);
    std::printf("qxbench (%d-bit): zlib %s, libdeflate %s%s; %d warm-up and %d timed rounds, CPU time\n",
                static_cast<int>(8 * sizeof(void *)), zlibVersion(), LIBDEFLATE_VERSION_STRING,
                isalEngine() != nullptr ? ", isa-l" : "", options.warmups, options.verifyOnly ? 0 : options.runs);

    // The process id keeps hosts running at once on one directory apart, and the engine's name is
    // added to this base for each output.
    const std::string outputBase = options.tmpDir + "/qxbench-" + std::to_string(::getpid()) + "-";
    std::FILE *csv = nullptr;
    if (!options.csvPath.empty()) {
        csv = std::fopen(options.csvPath.c_str(), "w");
        if (csv == nullptr) {
            std::perror(options.csvPath.c_str());
            return 1;
        }
        std::fprintf(csv, "file,engine,compressed_bytes,decoded_bytes,verified,runs,median_s,min_s,max_s,mb_per_s,"
                          "qxungz_speed_ratio,peak_heap_bytes\n");
    }

    bool allGood = true;
    // One sum of logarithms for each engine; dividing by the number of files and taking exp at the
    // end gives the geometric mean.
    std::vector<double> logRatios(options.engines.size(), 0.0);
    size_t ratioCount = 0;
    for (const std::string &path : options.files) {
        Case c;
        // A file that cannot be loaded is skipped and the rest still run, but the exit status will
        // report the failure.
        if (!loadCase(path, c)) {
            allGood = false;
            continue;
        }
        std::vector<Result> results(options.engines.size());
        for (size_t e = 0; e < options.engines.size(); ++e) {
            const Engine &engine = *options.engines[e];
            results[e].verified = verify(engine, c, outputBase + engine.name, &results[e].peakHeap);
            allGood = allGood && results[e].verified;
        }
        if (!options.verifyOnly) {
            // With 1 warm-up and 5 runs there are six rounds, of which rounds 1 to 5 are recorded.
            // Running all engines within a round puts the times that are compared close together.
            for (int round = 0; round < options.warmups + options.runs; ++round) {
                for (size_t e = 0; e < options.engines.size(); ++e) {
                    const Engine &engine = *options.engines[e];
                    double seconds = NAN;
                    // An engine that is not verified is not run at all. One failure here clears
                    // the flag, so the engine also sits out the remaining rounds, while the times
                    // it already has are kept.
                    if (results[e].verified && !runOnce(engine, c, outputBase + engine.name, &seconds)) {
                        std::fprintf(stderr, "%s %s: a timed run failed\n", engine.name, c.name.c_str());
                        results[e].verified = false;
                        allGood = false;
                        seconds = NAN;
                    }
                    if (round >= options.warmups) {
                        // NAN is stored for a missed round rather than nothing, because a shorter
                        // vector would shift later times against those of other engines.
                        results[e].seconds.push_back(results[e].verified ? seconds : NAN);
                    }
                }
            }
        }

        // Ours is the first engine when it was selected; ratios are ours over each.
        const bool haveOurs = options.engines[0]->decode == decodeQx && !results[0].timed().empty();
        std::printf("\n%s: %zu -> %zu bytes\n", c.name.c_str(), c.compressed.size(), c.decodedSize);
        // A file enters the overall mean only if ours and every other engine have a time for it,
        // so that all the means cover the same files.
        bool allTimed = haveOurs;
        std::vector<double> ratios(options.engines.size(), 0.0);
        for (size_t e = 0; e < options.engines.size(); ++e) {
            const Engine &engine = *options.engines[e];
            const Result &r = results[e];
            const std::vector<double> times = r.timed();
            const bool timed = !times.empty();
            allTimed = allTimed && timed;
            const double median = timed ? r.median() : 0;
            const double speed = timed ? megabytesPerSecond(c.decodedSize, median) : 0;
            // The first engine is compared with itself here.
            ratios[e] = haveOurs && timed ? medianRoundRatio(results[0], r) : 0;
            std::printf("  %-10s %s", engine.name, r.verified ? "verified" : "FAILED  ");
            if (timed) {
                std::printf(" %9.1f MB/s  ours/this %5.2fx", speed, ratios[e]);
            }
            std::printf("  peak heap %9.1f KiB\n", r.peakHeap / 1024.0);
            if (csv != nullptr) {
                // The extremes are taken only when there are times, since min_element of an empty
                // range returns its end, which must not be dereferenced.
                const double least = timed ? *std::min_element(times.begin(), times.end()) : 0;
                const double most = timed ? *std::max_element(times.begin(), times.end()) : 0;
                // The values follow the order of the header written above, and `runs` is the
                // number of rounds with a valid time, not the number asked for.
                std::fprintf(csv, "%s,%s,%zu,%zu,%d,%zu,%.6f,%.6f,%.6f,%.2f,%.4f,%zu\n", c.name.c_str(), engine.name,
                             c.compressed.size(), c.decodedSize, r.verified ? 1 : 0, times.size(), median, least, most,
                             speed, ratios[e], r.peakHeap);
            }
        }
        if (allTimed) {
            for (size_t e = 0; e < options.engines.size(); ++e) {
                logRatios[e] += std::log(ratios[e]);
            }
            ++ratioCount;
        }
    }

    if (ratioCount > 0) {
        std::printf("\ngeometric mean of ours/this over %zu files:", ratioCount);
        // The loop starts at 1 because a file is counted only when engine 0 is ours. Ratios of 2
        // and 8 over two files print as 4.
        for (size_t e = 1; e < options.engines.size(); ++e) {
            std::printf("  %s %.2fx", options.engines[e]->name, std::exp(logRatios[e] / ratioCount));
        }
        std::printf("\n");
    }
    if (csv != nullptr) {
        // fclose writes out what is still buffered, so a full disk may show only here. It stands
        // first in the condition so that the file is closed even after an earlier failure.
        allGood = std::fclose(csv) == 0 && allGood;
    }
    std::printf("%s\n", allGood ? "all outputs verified" : "SOME OUTPUTS FAILED");
    return allGood ? 0 : 1;
}
