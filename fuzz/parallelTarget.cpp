// SPDX-License-Identifier: MIT
// Differential libFuzzer target: every input is decoded by the parallel engine and by the
// sequential members loop; reports and bytes must be the same. The engine runs with the bounds
// the tool uses as well as tiny ones, over inputs given as they stand or built from a recipe
// (parallelInputs.h) to several MiB.
//
// Input layout: [mode] [parameter] [input bytes, or a recipe when mode bit 6 is set]
//   mode & 3           threads: 2 + (mode & 3); with the tool's bounds, 3 means 15
//   (mode >> 2) & 3    bounds: 0 tiny (chunks of 64 + 8 * parameter bytes, pieces of three times
//                      that), 1 pieces past the fast loop's stretch over chunks of 2-64 KiB,
//                      2 the tool's own, 3 chunks of 64-512 KiB and pieces of 0.25-4 MiB
//   (mode >> 4) & 3    the bound of a judged first piece: a third, two thirds or all of the others',
//                      or (3) a quarter, as the tool's
//   mode bit 6         the rest is a recipe, and the recipe's last byte before the body chooses
//                      the host: bit 0 decodes what the engine leaves through a source of its own
//                      (as the tool does), and with it bit 1 overwrites the input below what the
//                      engine released (its workers must not read it again) and a long block's
//                      input must be released as it is decoded; bits 2-7 a sink that fails
//                      once it took (bits 2-7) * 37 KiB (0: never)
//   mode bit 7         members that cannot gain are left to the sequential loop, as in the tool
//                      (always with the tool's bounds)
//   the input's length  odd (and not a long block whose release is checked): the engine's threads
//                      store their pieces at their offsets in a model of a regular file (a
//                      positional sink), which refuses from the same byte as the sink and is
//                      compared in order; nothing may be stored past a kept output
//   parameter          scales the chunk size within the bounds; with the tool's bounds, bit 0
//                      keeps its smallest member (4 MiB), else two chunks, and the others say
//                      what fails: bits 1-3 (v != 0) let v - 1 threads start, bits 4-5 (w != 0)
//                      give the pieces' buffers 4 * (w - 1) times only (w = 3: and never the
//                      table that resolves a piece's markers), bits 6-7 (s != 0) ask
//                      the engine to stop at once, once 1 MiB or 8 MiB were written
// QXUNGZ_FUZZ_PARALLEL_BOUNDS=tiny clears mode bits 2, 3 and 6; QXUNGZ_FUZZ_VERBOSE prints what
// each input did (sizes, settings, the engine's counts).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parallel/decodeParallel.h"
#include "parallel/decodePiece.h"
#include "parallel/workerPool.h"
#include "parallelInputs.h"
#include "placedOutput.h"
#include "platform/testSeams.h"

namespace {

// Says which promise broke before stopping, so that findings sort themselves.
[[noreturn]] void fail(const char *why) {
    std::fprintf(stderr, "parallel target: %s\n", why);
    std::abort();
}

// What fails in the engine's run, as the tool's parameter says. Read by the engine's threads.
struct Faults {
    std::atomic<uint32_t> threadsLeft{~0u}; // threads that may still start
    std::atomic<uint32_t> buffersLeft{~0u}; // pieces' buffers that may still be had
    uint64_t bufferSize = 0;                // of one piece's buffers
    bool noResolveTable = false;            // refuse the markers' table (it resolves without)
    uint64_t stopAfter = ~uint64_t{0};      // bytes written once the stop is asked for
    std::atomic<bool> stopAsked{false};
};

Faults faults;

struct Source {
    InputSource record{}; // first, so that the decoder's pointer is also ours
    const uint8_t *data = nullptr;
    size_t left = 0;
    bool stoppable = false;
};

int32_t QXUNGZ_CALL beginSource(InputSource *) { return 1; }

int32_t QXUNGZ_CALL readSource(InputSource *record, uint8_t *buffer, uint32_t size) {
    Source &source = *reinterpret_cast<Source *>(record);
    // The host's own source for what the engine leaves fails once a stop is asked for, as the
    // tool's does on a signal.
    if (source.stoppable && faults.stopAsked.load()) {
        return -1;
    }
    // Odd read sizes, so that fills end anywhere.
    const size_t count = std::min<size_t>(std::min<size_t>(size, 1 + source.left % 4093), source.left);
    if (count == 0) {
        return 0; // an empty recipe's input has no bytes, and may have no address either
    }
    std::memcpy(buffer, source.data, count);
    source.data += count;
    source.left -= count;
    return static_cast<int32_t>(count);
}

void openSource(Source &source, const uint8_t *data, size_t length) {
    source.record.begin = beginSource;
    source.record.read = readSource;
    source.data = data;
    source.left = length;
}

int limitedStarter(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *), void *argument) {
    uint32_t left = faults.threadsLeft.load();
    while (left != 0 && !faults.threadsLeft.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0 ? EAGAIN : pthread_create(thread, attributes, run, argument);
}

void *limitedAllocate(size_t size, bool zeroed) {
    // The table resolveMarkers takes: a byte for each symbol below the markers and in the history.
    if (faults.noResolveTable && size == qxungz::MARKER_BASE + qxungz::HISTORY_SIZE) {
        return nullptr;
    }
    if (size == faults.bufferSize) {
        uint32_t left = faults.buffersLeft.load();
        while (left != 0 && !faults.buffersLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) {
            return nullptr;
        }
    }
    return zeroed ? qxungz::PLATFORM_DEFAULTS.allocateZeroed(size) : qxungz::PLATFORM_DEFAULTS.allocate(size);
}

void *limitedAllocateZeroed(size_t size) { return limitedAllocate(size, true); }
void *limitedAllocatePlain(size_t size) { return limitedAllocate(size, false); }

bool stopWanted(void *) { return faults.stopAsked.load(); }

struct Collected {
    std::vector<uint8_t> bytes;
    uint64_t failAfter = 0; // the sink refuses a write that would take it past this; 0: never
    const struct Host *host = nullptr;
};

struct Host {
    const std::vector<uint8_t> *pristine; // the input, never overwritten
    uint8_t *engineCopy;                  // what the engine reads
    bool overwriteReleased;
    uint64_t released = 0;
    bool restTaken = false; // the engine handed the rest to decodeRest
    // A long block's progress (output offset, compressed offset) and the input the engine may
    // keep below it: past that, bytes it decoded long ago are still held.
    const std::vector<std::pair<uint64_t, uint64_t>> *progress = nullptr;
    uint64_t allowance = 0;
};

// The compressed offset that produced output offset at, from the recipe's record of it.
uint64_t compressedAt(const std::vector<std::pair<uint64_t, uint64_t>> &progress, uint64_t at) {
    auto it = std::upper_bound(progress.begin(), progress.end(), std::make_pair(at, ~uint64_t{0}));
    return it == progress.begin() ? 0 : std::prev(it)->second;
}

uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
    auto &collected = *static_cast<Collected *>(context);
    if (collected.failAfter != 0 && collected.bytes.size() + length > collected.failAfter) {
        return 1;
    }
    collected.bytes.insert(collected.bytes.end(), data, data + length);
    if (collected.host != nullptr && collected.bytes.size() >= faults.stopAfter) {
        faults.stopAsked.store(true);
    }
    const Host *host = collected.host;
    if (host != nullptr && host->progress != nullptr && !host->progress->empty() && !host->restTaken) {
        // Whatever the block's length, the input behind what was written is given back.
        const uint64_t behind = compressedAt(*host->progress, collected.bytes.size());
        if (behind > host->allowance && host->released < behind - host->allowance) {
            fail("the input behind a long block's output is not released");
        }
    }
    return 0;
}

// The threads' positional writes grow the output a member at a time: the stop is asked for there.
void placedGrown(uint64_t end) {
    if (end >= faults.stopAfter) {
        faults.stopAsked.store(true);
    }
}

void releaseBelow(void *context, uint64_t offset) {
    Host &host = *static_cast<Host *>(context);
    if (offset > host.pristine->size()) {
        fail("released past the input's end");
    }
    if (offset > host.released) {
        if (host.overwriteReleased) {
            std::memset(host.engineCopy + host.released, 0xA5, offset - host.released);
        }
        host.released = offset;
    }
}

qxungz::MembersReport decodeRest(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
    Host &host = *static_cast<Host *>(context);
    host.restTaken = true;
    Source source;
    openSource(source, host.pristine->data() + offset, host.pristine->size() - offset);
    source.stoppable = true;
    return qxungz::decodeMembers(&source.record, sink);
}

bool sameReport(const qxungz::MembersReport &a, const qxungz::MembersReport &b) {
    return a.status == b.status && a.members == b.members && a.offset == b.offset &&
           a.trailingLength == b.trailingLength;
}

constexpr uint32_t TINY = 0;
constexpr uint32_t FAST = 1;
constexpr uint32_t TOOL = 2;

qxungz::ParallelSettings settingsFor(uint8_t mode, uint8_t parameter) {
    const uint32_t bounds = (mode >> 2) & 3;
    const uint32_t threadChoice = mode & 3;
    qxungz::ParallelSettings settings{};
    if (bounds == TOOL) {
        settings = qxungz::defaultParallelSettings(threadChoice == 3 ? 15 : 2 + threadChoice);
        if ((parameter & 1) == 0) {
            settings.smallestMember = 0;
        }
        return settings;
    }
    settings = qxungz::defaultParallelSettings(2 + threadChoice);
    if (bounds == TINY) {
        settings.chunkSize = 64 + 8 * uint64_t{parameter};
        settings.outputBound = 3 * settings.chunkSize;
        settings.chunksAhead = settings.threads + 1;
    } else if (bounds == FAST) {
        settings.chunkSize = 2048 * (1 + uint64_t{parameter} % 32);
        settings.outputBound = 36864 + 12288 * (uint64_t{parameter} / 32);
    } else {
        settings.chunkSize = 65536 * (1 + uint64_t{parameter} % 8);
        settings.outputBound = 262144 * (1 + uint64_t{parameter} / 16);
    }
    settings.finderDistance = settings.chunkSize;
    const uint32_t judged = (mode >> 4) & 3;
    settings.judgedBound = judged == 3 ? settings.outputBound / 4 : settings.outputBound * (1 + judged) / 3;
    // The grid as given, or chunks sized from the judged first piece's ratio (up to 0.75 of a
    // piece's bound in compressed bytes).
    if (judged == 0) {
        settings.largestChunk = settings.chunkSize;
    }
    settings.leaveWhatCannotGain = (mode & 0x80) != 0;
    settings.smallestMember = 0;
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // QXUNGZ_FUZZ_PARALLEL_BOUNDS=tiny keeps to the tiny bounds and inputs as they stand.
    static const bool tinyOnly = [] {
        const char *bounds = std::getenv("QXUNGZ_FUZZ_PARALLEL_BOUNDS");
        return bounds != nullptr && std::strcmp(bounds, "tiny") == 0;
    }();
    const uint8_t mode = tinyOnly ? static_cast<uint8_t>(data[0] & ~0x4Cu) : data[0];
    const uint8_t parameter = data[1];
    const qxungz::ParallelSettings settings = settingsFor(mode, parameter);
    const bool built = (mode & 0x40) != 0 && size >= 2 + qxfuzz::RECIPE_BYTES + 1;
    uint8_t hostFlags = 0;
    qxfuzz::BuiltInput input;
    if (built) {
        // The host's byte sits between the recipe and its body.
        std::vector<uint8_t> recipe(data + 2, data + 2 + qxfuzz::RECIPE_BYTES);
        hostFlags = data[2 + qxfuzz::RECIPE_BYTES];
        recipe.insert(recipe.end(), data + 3 + qxfuzz::RECIPE_BYTES, data + size);
        // The tool's bounds and the large ones take inputs of tens of MiB, the others of a few.
        const uint32_t bounds = (mode >> 2) & 3;
        input = qxfuzz::buildInput(recipe.data(), recipe.size(), settings.chunkSize, bounds >= TOOL ? 4 : 1);
    } else {
        input.bytes.assign(data + 2, data + size);
    }
    const std::vector<uint8_t> &bytes = input.bytes;
    const uint64_t failAfter = uint64_t{hostFlags} / 4 * 37 * 1024;

    Source source;
    openSource(source, bytes.data(), bytes.size());
    Collected sequential;
    sequential.failAfter = failAfter;
    const qxungz::MembersReport expected =
        qxungz::decodeMembers(&source.record, qxungz::OutputSink{collect, &sequential});

    // An empty input comes as a null pointer, which the engine takes as any other.
    std::vector<uint8_t> engineCopy = bytes;
    // Without a source of its own the engine reads what it leaves from memory, released or not.
    const bool ownSource = (hostFlags & 1) != 0;
    Host host{&bytes, engineCopy.data(), ownSource && (hostFlags & 2) != 0};
    if (!input.progress.empty() && ownSource) {
        host.progress = &input.progress;
        // The chunks ahead of the writer, a piece's worth of input for each, and one more.
        host.allowance = (uint64_t{settings.chunksAhead} + 2) * settings.chunkSize + 2 * settings.outputBound;
    }
    Collected parallel;
    parallel.failAfter = failAfter;
    parallel.host = &host;
    const qxungz::ParallelInput memory{engineCopy.data(), engineCopy.size(), releaseBelow,
                                       ownSource ? decodeRest : nullptr, &host};
    qxungz::ParallelCounts counts{};
    qxungz::ParallelSettings counted = settings;
    counted.counts = &counts;
    // What fails: with the tool's bounds, as the parameter says.
    const bool toolBounds = ((mode >> 2) & 3) == TOOL;
    const uint32_t threadsStarting = toolBounds ? (parameter >> 1) & 7 : 0;
    const uint32_t buffersHad = toolBounds ? (parameter >> 4) & 3 : 0;
    const uint32_t stopping = toolBounds ? parameter >> 6 : 0;
    faults.threadsLeft.store(threadsStarting != 0 ? threadsStarting - 1 : ~0u);
    faults.buffersLeft.store(buffersHad != 0 ? 4 * (buffersHad - 1) : ~0u);
    faults.bufferSize = qxungz::pieceMemorySize(settings.outputBound);
    faults.noResolveTable = buffersHad == 3;
    faults.stopAfter = stopping == 0 ? ~uint64_t{0} : stopping == 1 ? 0 : stopping == 2 ? 1u << 20 : 8u << 20;
    faults.stopAsked.store(stopping == 1);
    if (stopping != 0) {
        counted.stop = qxungz::StopInput{stopWanted, nullptr};
    }
    qxungz::poolThreadStarter = limitedStarter;
    qxungz::platformSeam.allocateZeroed = limitedAllocateZeroed;
    qxungz::platformSeam.allocate = limitedAllocatePlain;
    // Placed, the long block's check of what was released as the output grew could not be made:
    // the output grows a member at a time there. So a long block is never placed: its recipes
    // are all of odd length, and would otherwise all go without the check.
    const bool placing = (size & 1) != 0 && host.progress == nullptr;
    qxfuzz::PlacedOutput placed;
    placed.failAfter = failAfter;
    placed.grown = placedGrown;
    const qxungz::PositionalSink positional = placed.positional();
    if (placing) {
        counted.positional = &positional;
    }
    const qxungz::OutputSink sink = placing ? placed.sink() : qxungz::OutputSink{collect, &parallel};
    const qxungz::MembersReport actual = qxungz::decodeMembersParallel(memory, sink, counted);
    qxungz::poolThreadStarter = pthread_create;
    qxungz::platformSeam = qxungz::PLATFORM_DEFAULTS;
    const char *why = nullptr;
    if (placing && !qxfuzz::placedInOrder(placed, actual.status, parallel.bytes, why)) {
        fail(why);
    }
    if (faults.stopAsked.load() && !(sameReport(expected, actual) && sequential.bytes == parallel.bytes)) {
        // Stopped: reported as a source that failed at a member's start, with part of the bytes.
        // (The members loop says a source that fails before its first byte delivered nothing.)
        const bool failedSource =
            actual.status == qxungz::MEMBERS_TRUNCATED ||
            (actual.status == qxungz::MEMBERS_EMPTY && actual.members == 0 && parallel.bytes.empty());
        if (!failedSource || actual.members > expected.members || parallel.bytes.size() > sequential.bytes.size() ||
            !std::equal(parallel.bytes.begin(), parallel.bytes.end(), sequential.bytes.begin())) {
            std::fprintf(stderr, "stopped: status %d, members %u, offset %llu; %zu of %zu bytes\n", actual.status,
                         actual.members, static_cast<unsigned long long>(actual.offset), parallel.bytes.size(),
                         sequential.bytes.size());
            fail("a stopped run did not end as a failing source");
        }
        return 0;
    }
    if (std::getenv("QXUNGZ_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr,
                     "input %zu bytes, output %zu, status %d/%d; threads %u, chunks of %llu, pieces of %llu; "
                     "members %llu, declined %llu, hits %llu, misses %llu, full %llu, released %llu%s\n",
                     bytes.size(), sequential.bytes.size(), expected.status, actual.status, settings.threads,
                     static_cast<unsigned long long>(settings.chunkSize),
                     static_cast<unsigned long long>(settings.outputBound),
                     static_cast<unsigned long long>(counts.members), static_cast<unsigned long long>(counts.declined),
                     static_cast<unsigned long long>(counts.hits), static_cast<unsigned long long>(counts.misses),
                     static_cast<unsigned long long>(counts.full), static_cast<unsigned long long>(host.released),
                     host.restTaken ? ", rest on its own source" : "");
    }
    if (!sameReport(expected, actual)) {
        std::fprintf(stderr, "sequential: status %d, members %u, offset %llu, trailing %llu\n", expected.status,
                     expected.members, static_cast<unsigned long long>(expected.offset),
                     static_cast<unsigned long long>(expected.trailingLength));
        std::fprintf(stderr, "parallel:   status %d, members %u, offset %llu, trailing %llu\n", actual.status,
                     actual.members, static_cast<unsigned long long>(actual.offset),
                     static_cast<unsigned long long>(actual.trailingLength));
        fail("the reports differ");
    }
    if (sequential.bytes != parallel.bytes) {
        const auto differ = std::mismatch(sequential.bytes.begin(), sequential.bytes.end(), parallel.bytes.begin(),
                                          parallel.bytes.end());
        std::fprintf(stderr, "sequential wrote %zu bytes, parallel %zu, the first difference at %zu\n",
                     sequential.bytes.size(), parallel.bytes.size(),
                     static_cast<size_t>(differ.first - sequential.bytes.begin()));
        fail("the bytes differ");
    }
    return 0;
}
