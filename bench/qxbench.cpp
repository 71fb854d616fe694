// SPDX-License-Identifier: MIT
// Decoding throughput of qxUnGz against zlib, libdeflate and ISA-L on a corpus of gzip files.
// Every engine reads the compressed file from memory and writes the decoded bytes to a file on
// a tmpfs, so the numbers compare decoders, not disks. Each engine's output is checked (length
// and CRC-32 against the original file) before it is timed, and every timed run is checked for
// its result and length.
#include "heapCounter.h"
#include "qxungz.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t CHUNK = 32768;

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
        const uInt step = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, step);
        data += step;
        size -= step;
    }
    return static_cast<uint32_t>(crc);
}

bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int createOutput(const char *path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

// Hands out the next up to `room` bytes of an in-memory file, the way a host's stream would.
struct MemoryCursor {
    const uint8_t *data;
    size_t size;
    size_t position;

    size_t take(uint8_t *to, size_t room) {
        const size_t count = std::min(room, size - position);
        std::memcpy(to, data + position, count);
        position += count;
        return count;
    }
};

// ---- engines: each decodes `input` into a new file at `outputPath`; true on success ----

struct HostSource {
    InputSource record; // first, so that the library's pointer is also ours
    MemoryCursor cursor;
};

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
    return qxUnGz(&host.record, outputPath, 0, 0) == QXUNGZ_OK;
}

bool decodeZlib(const std::vector<uint8_t> &input, const char *outputPath) {
    auto *in = static_cast<uint8_t *>(std::malloc(CHUNK));
    auto *out = static_cast<uint8_t *>(std::malloc(CHUNK));
    z_stream stream{};
    bool ok = in != nullptr && out != nullptr && inflateInit2(&stream, 31) == Z_OK;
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
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false;
            break;
        }
        ok = writeAll(fd, out, CHUNK - stream.avail_out);
    }
    if (fd >= 0) {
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
    if (input.size() < 18) {
        return 0;
    }
    const uint8_t *t = input.data() + input.size() - 4;
    return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
}

bool decodeLibdeflate(const std::vector<uint8_t> &input, const char *outputPath) {
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    // Whole-buffer decoding needs the size up front; the trailer holds it modulo 2^32.
    const size_t capacity = std::max<size_t>(trailerLength(input), 1);
    auto *out = static_cast<uint8_t *>(std::malloc(capacity));
    size_t produced = 0;
    bool ok = decompressor != nullptr && out != nullptr &&
              libdeflate_gzip_decompress(decompressor, input.data(), input.size(), out, capacity, &produced) ==
                  LIBDEFLATE_SUCCESS;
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

bool decodeIsal(const std::vector<uint8_t> &input, const char *outputPath) {
    auto *state = static_cast<inflate_state *>(std::malloc(sizeof(inflate_state)));
    auto *in = static_cast<uint8_t *>(std::malloc(CHUNK));
    auto *out = static_cast<uint8_t *>(std::malloc(CHUNK));
    bool ok = state != nullptr && in != nullptr && out != nullptr;
    const int fd = ok ? createOutput(outputPath) : -1;
    ok = ok && fd >= 0;
    if (ok) {
        isal_inflate_init(state);
        state->crc_flag = ISAL_GZIP;
    }
    MemoryCursor cursor{input.data(), input.size(), 0};
    while (ok && state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
            state->avail_in = static_cast<uint32_t>(cursor.take(in, CHUNK));
            state->next_in = in;
            if (state->avail_in == 0) {
                ok = false;
                break;
            }
        }
        state->next_out = out;
        state->avail_out = CHUNK;
        if (isal_inflate(state) != ISAL_DECOMP_OK) {
            ok = false;
            break;
        }
        ok = writeAll(fd, out, CHUNK - state->avail_out);
    }
    if (fd >= 0) {
        ok = ::close(fd) == 0 && ok;
    }
    std::free(out);
    std::free(in);
    std::free(state);
    return ok;
}

struct Engine {
    const char *name;
    bool (*decode)(const std::vector<uint8_t> &, const char *);
};

const Engine ALL_ENGINES[] = {
    {"qxungz", decodeQx}, {"zlib", decodeZlib}, {"libdeflate", decodeLibdeflate}, {"isal", decodeIsal}};

// ---- the run ----

struct Options {
    int warmups = 1;
    int runs = 5;
    bool verifyOnly = false;
    std::string tmpDir = "/dev/shm";
    std::string csvPath;
    std::vector<const Engine *> engines;
    std::vector<std::string> files;
};

struct Case {
    std::string path;
    std::string name;
    std::vector<uint8_t> compressed;
    size_t decodedSize = 0;
    uint32_t decodedCrc = 0;
};

struct Result {
    bool verified = false;
    size_t peakHeap = 0;
    std::vector<double> seconds;
    double median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: qxbench [--runs N] [--warmups N] [--engines a,b,...] [--tmp DIR] [--csv FILE]\n"
                 "               [--verify-only] (FILE.TAG.gz | DIR)...\n"
                 "  each NAME.TAG.gz is checked against the original NAME beside it; a DIR stands for its *.gz\n"
                 "  engines: qxungz, zlib, libdeflate, isal (default: all)\n");
    std::exit(2);
}

int parseCount(const char *text, int least) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < least || value > 1000) {
        usage();
    }
    return static_cast<int>(value);
}

Options parseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                const std::string name = list.substr(start, comma - start);
                const Engine *found = nullptr;
                for (const Engine &engine : ALL_ENGINES) {
                    if (name == engine.name) {
                        found = &engine;
                    }
                }
                if (found == nullptr) {
                    std::fprintf(stderr, "unknown engine '%s'\n", name.c_str());
                    usage();
                }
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
                std::sort(found.begin(), found.end());
                options.files.insert(options.files.end(), found.begin(), found.end());
            } else {
                options.files.push_back(arg);
            }
        }
    }
    if (options.engines.empty()) {
        for (const Engine &engine : ALL_ENGINES) {
            options.engines.push_back(&engine);
        }
    }
    if (options.files.empty()) {
        usage();
    }
    return options;
}

// NAME.TAG.gz -> NAME
std::string originalOf(const std::string &gzPath) {
    std::string stem = gzPath.substr(0, gzPath.size() - 3);
    const size_t dot = stem.rfind('.');
    const size_t slash = stem.rfind('/');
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
    c.decodedCrc = crcOf(plain.data(), plain.size());
    return true;
}

// One decode; the output file is removed afterwards, outside the timed span.
bool runOnce(const Engine &engine, const Case &c, const std::string &outputPath, double *seconds) {
    ::unlink(outputPath.c_str());
    const auto start = std::chrono::steady_clock::now();
    const bool ok = engine.decode(c.compressed, outputPath.c_str());
    const auto stop = std::chrono::steady_clock::now();
    struct stat info {};
    const bool sized = ::stat(outputPath.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) == c.decodedSize;
    ::unlink(outputPath.c_str());
    if (seconds != nullptr) {
        *seconds = std::chrono::duration<double>(stop - start).count();
    }
    return ok && sized;
}

bool verify(const Engine &engine, const Case &c, const std::string &outputPath, size_t *peakHeap) {
    ::unlink(outputPath.c_str());
    heapCounterReset();
    const bool ok = engine.decode(c.compressed, outputPath.c_str());
    *peakHeap = heapCounterPeakSinceReset();
    std::vector<uint8_t> decoded;
    const bool read = readWholeFile(outputPath, decoded);
    ::unlink(outputPath.c_str());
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

double megabytesPerSecond(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parseOptions(argc, argv);
    std::printf("qxbench: zlib %s, libdeflate %s, isa-l; %d warm-up and %d timed runs, round-robin\n", zlibVersion(),
                LIBDEFLATE_VERSION_STRING, options.warmups, options.verifyOnly ? 0 : options.runs);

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
    std::vector<double> logRatios(options.engines.size(), 0.0);
    size_t ratioCount = 0;
    for (const std::string &path : options.files) {
        Case c;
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
            for (int round = 0; round < options.warmups + options.runs; ++round) {
                for (size_t e = 0; e < options.engines.size(); ++e) {
                    const Engine &engine = *options.engines[e];
                    if (!results[e].verified) {
                        continue;
                    }
                    double seconds = 0;
                    if (!runOnce(engine, c, outputBase + engine.name, &seconds)) {
                        std::fprintf(stderr, "%s %s: a timed run failed\n", engine.name, c.name.c_str());
                        results[e].verified = false;
                        allGood = false;
                    } else if (round >= options.warmups) {
                        results[e].seconds.push_back(seconds);
                    }
                }
            }
        }

        // Ours is the first engine when it was selected; ratios are ours over each.
        const bool haveOurs = options.engines[0]->decode == decodeQx && !results[0].seconds.empty();
        const double ours = haveOurs ? megabytesPerSecond(c.decodedSize, results[0].median()) : 0;
        std::printf("\n%s: %zu -> %zu bytes\n", c.name.c_str(), c.compressed.size(), c.decodedSize);
        bool allTimed = haveOurs;
        for (size_t e = 0; e < options.engines.size(); ++e) {
            const Engine &engine = *options.engines[e];
            const Result &r = results[e];
            const bool timed = !r.seconds.empty();
            allTimed = allTimed && timed;
            const double median = timed ? r.median() : 0;
            const double speed = timed ? megabytesPerSecond(c.decodedSize, median) : 0;
            const double ratio = haveOurs && speed > 0 ? ours / speed : 0;
            std::printf("  %-10s %s", engine.name, r.verified ? "verified" : "FAILED  ");
            if (timed) {
                std::printf(" %9.1f MB/s  ours/this %5.2fx", speed, ratio);
            }
            std::printf("  peak heap %9.1f KiB\n", r.peakHeap / 1024.0);
            if (csv != nullptr) {
                const double least = timed ? *std::min_element(r.seconds.begin(), r.seconds.end()) : 0;
                const double most = timed ? *std::max_element(r.seconds.begin(), r.seconds.end()) : 0;
                std::fprintf(csv, "%s,%s,%zu,%zu,%d,%zu,%.6f,%.6f,%.6f,%.2f,%.4f,%zu\n", c.name.c_str(), engine.name,
                             c.compressed.size(), c.decodedSize, r.verified ? 1 : 0, r.seconds.size(), median, least,
                             most, speed, ratio, r.peakHeap);
            }
        }
        if (allTimed) {
            for (size_t e = 0; e < options.engines.size(); ++e) {
                logRatios[e] += std::log(ours / megabytesPerSecond(c.decodedSize, results[e].median()));
            }
            ++ratioCount;
        }
    }

    if (ratioCount > 0) {
        std::printf("\ngeometric mean of ours/this over %zu files:", ratioCount);
        for (size_t e = 1; e < options.engines.size(); ++e) {
            std::printf("  %s %.2fx", options.engines[e]->name, std::exp(logRatios[e] / ratioCount));
        }
        std::printf("\n");
    }
    if (csv != nullptr) {
        allGood = std::fclose(csv) == 0 && allGood;
    }
    std::printf("%s\n", allGood ? "all outputs verified" : "SOME OUTPUTS FAILED");
    return allGood ? 0 : 1;
}
