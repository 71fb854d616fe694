// SPDX-License-Identifier: MIT
// One fuzz case end to end: two control bytes choose how the host behaves, the rest is fed
// to qxUnGz, and every promise the call makes about its result, its source and its output is
// checked. Shared by the libFuzzer target (fuzz/) and the corpus replay test.
//
// Input layout: [mode] [parameter] [member bytes...]
//   mode bits 0-1  read sizes: 0 all that is asked, 1 one byte, 2 random 1..asked, 3 random 1..16
//   mode bit  2    -1 instead of 0 once the bytes are used up
//   mode bit  3    no finish function
//   mode bits 4-5  fault: 0 none, 1 short writes, 2 the k-th write fails, 3 the k-th allocation fails
//   mode bit  6    pad the header with an extra field so that the compressed data start 1 + p
//                  bytes before the end of the first fill: small inputs then cross a fill
//   mode bit  7    the fast loop's variant: 0 baseline, 1 BMI2 (baseline where the processor
//                  lacks it)
//   parameter      random seed, and k (writes: 1 + p % 8, allocations: 1 + p % 32)
//
// The member may be followed by garbage, so its end is unknown from outside; the library reads
// the trailer right after the last block. On success the trailer it accepted must therefore be
// somewhere in the member: the CRC-32 and length of the output, as 8 little-endian bytes at an
// offset past the 10-byte header and the shortest possible block. That checks ISIZE (and the CRC)
// without a second decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "inflate/fastDecode.h"
#include "platform/testSeams.h"
#include "qxungz.h"
#include "support/referenceCrc32.h"

namespace qxfuzz {

constexpr uint32_t INPUT_BUFFER_SIZE = 32768;
constexpr size_t CONTROL_BYTES = 2;
// 10 header bytes and at least one byte of DEFLATE data come before any trailer.
constexpr size_t EARLIEST_TRAILER = 11;

// Mode bit 7, shared with the differential target, so that every input runs either loop.
constexpr uint8_t MODE_BMI2_VARIANT = 0x80;
inline int32_t fastVariantFrom(uint8_t mode) {
    return (mode & MODE_BMI2_VARIANT) != 0 ? qxungz::FAST_LOOP_BMI2 : qxungz::FAST_LOOP_BASELINE;
}

enum Fault : uint8_t { FAULT_NONE = 0, FAULT_SHORT_WRITES = 1, FAULT_WRITE = 2, FAULT_ALLOCATION = 3 };

struct HostPlan {
    uint8_t chunking = 0;
    bool errorAtEnd = false;
    bool nullFinish = false;
    uint8_t fault = FAULT_NONE;
    bool crossFill = false;
    int32_t fastVariant = qxungz::FAST_LOOP_BASELINE;
    uint8_t parameter = 0;
};

inline HostPlan planFrom(uint8_t mode, uint8_t parameter) {
    HostPlan plan;
    plan.chunking = mode & 3;
    plan.errorAtEnd = (mode & 4) != 0;
    plan.nullFinish = (mode & 8) != 0;
    plan.fault = static_cast<uint8_t>((mode >> 4) & 3);
    plan.crossFill = (mode & 0x40) != 0;
    plan.fastVariant = fastVariantFrom(mode);
    plan.parameter = parameter;
    return plan;
}

struct SeamLog {
    HostPlan plan;
    uint32_t allocations = 0;
    int64_t outstanding = 0;
    uint32_t failAllocationAt = 0; // 1-based; 0 never
    uint32_t failedAllocation = 0; // which one did fail
    uint32_t writes = 0;
    uint32_t failWriteAt = 0;
    bool writeFailed = false;
    uint32_t badWrites = 0;
    uint64_t random = 0;
};

inline SeamLog *activeLog = nullptr;

inline uint64_t nextRandom(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

inline void *countedAllocation(void *(*allocator)(size_t), size_t size) {
    SeamLog &log = *activeLog;
    ++log.allocations;
    if (log.allocations == log.failAllocationAt) {
        log.failedAllocation = log.allocations;
        return nullptr;
    }
    void *block = allocator(size);
    log.outstanding += block != nullptr;
    return block;
}

inline void *fuzzAllocateZeroed(size_t size) {
    return countedAllocation(qxungz::PLATFORM_DEFAULTS.allocateZeroed, size);
}
inline void *fuzzAllocate(size_t size) { return countedAllocation(qxungz::PLATFORM_DEFAULTS.allocate, size); }
inline void fuzzRelease(void *block) {
    activeLog->outstanding -= block != nullptr;
    qxungz::PLATFORM_DEFAULTS.release(block);
}

inline int32_t fuzzWrite(int32_t fd, const void *data, uint32_t length) {
    SeamLog &log = *activeLog;
    ++log.writes;
    if (length == 0) {
        ++log.badWrites;
    }
    if (log.plan.fault == FAULT_WRITE && log.writes == log.failWriteAt) {
        log.writeFailed = true;
        return -1;
    }
    if (log.plan.fault == FAULT_SHORT_WRITES && length > 1) {
        length = 1 + static_cast<uint32_t>(nextRandom(log.random) % length);
    }
    return qxungz::PLATFORM_DEFAULTS.writeFile(fd, data, length);
}

struct FuzzSource {
    InputSource record{};
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    HostPlan plan;
    uint64_t random = 0;
    uint32_t begins = 0;
    uint32_t reads = 0;
    uint32_t finishes = 0;
    uint32_t readsOutOfOrder = 0;
    uint32_t badSizes = 0;
};

inline FuzzSource &ownerOf(InputSource *record) { return *static_cast<FuzzSource *>(record->hostSlots[0]); }

inline int32_t QXUNGZ_CALL fuzzBegin(InputSource *record) {
    FuzzSource &source = ownerOf(record);
    source.readsOutOfOrder += source.begins != 0 || source.finishes != 0;
    ++source.begins;
    return 1;
}

inline int32_t QXUNGZ_CALL fuzzRead(InputSource *record, uint8_t *buffer, uint32_t size) {
    FuzzSource &source = ownerOf(record);
    ++source.reads;
    source.readsOutOfOrder += source.begins == 0 || source.finishes != 0;
    if (size == 0 || size > INPUT_BUFFER_SIZE) {
        ++source.badSizes;
        return -1;
    }
    const size_t left = source.size - source.offset;
    if (left == 0) {
        return source.plan.errorAtEnd ? -1 : 0;
    }
    size_t take = size;
    if (source.plan.chunking == 1) {
        take = 1;
    } else if (source.plan.chunking == 2) {
        take = 1 + nextRandom(source.random) % size;
    } else if (source.plan.chunking == 3) {
        take = 1 + nextRandom(source.random) % 16;
    }
    if (take > left) {
        take = left;
    }
    if (take > size) {
        take = size;
    }
    // The last byte of the room offered, so that ASan sees a buffer shorter than size.
    buffer[size - 1] = 0xA5;
    std::memcpy(buffer, source.data + source.offset, take);
    source.offset += take;
    return static_cast<int32_t>(take);
}

inline void QXUNGZ_CALL fuzzFinish(InputSource *record) {
    FuzzSource &source = ownerOf(record);
    source.readsOutOfOrder += source.finishes != 0;
    ++source.finishes;
}

struct CaseResult {
    int32_t result = -1;
    std::string failure; // empty: every check held
};

inline bool findTrailer(const uint8_t *member, size_t size, uint32_t crc, uint32_t length) {
    uint8_t trailer[8];
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<uint8_t>(crc >> (8 * i));
        trailer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    for (size_t at = EARLIEST_TRAILER; at + 8 <= size; ++at) {
        if (std::memcmp(member + at, trailer, 8) == 0) {
            return true;
        }
    }
    return false;
}

inline std::vector<uint8_t> readWholeFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) != 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return bytes;
}

inline bool pathExists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

// Runs one case with the output at outputPath (which must not exist) and removes the output.
inline CaseResult runCase(const uint8_t *data, size_t size, const std::string &outputPath) {
    CaseResult outcome;
    if (size < CONTROL_BYTES) {
        return outcome;
    }
    const HostPlan plan = planFrom(data[0], data[1]);
    std::vector<uint8_t> padded;
    const uint8_t *member = data + CONTROL_BYTES;
    const size_t memberSize = size - CONTROL_BYTES;
    constexpr uint8_t FLAG_EXTRA = 0x04;
    if (plan.crossFill && memberSize >= 10 && (member[3] & FLAG_EXTRA) == 0) {
        const uint32_t extraLength = INPUT_BUFFER_SIZE - (1u + plan.parameter) - 12u;
        padded.assign(memberSize + 2 + extraLength, 0x58);
        std::memcpy(padded.data(), member, 10);
        padded[3] = static_cast<uint8_t>(padded[3] | FLAG_EXTRA);
        padded[10] = static_cast<uint8_t>(extraLength);
        padded[11] = static_cast<uint8_t>(extraLength >> 8);
        std::memcpy(padded.data() + 12 + extraLength, member + 10, memberSize - 10);
    }
    FuzzSource source;
    source.data = padded.empty() ? member : padded.data();
    source.size = padded.empty() ? memberSize : padded.size();
    source.plan = plan;
    source.random = plan.parameter * 0x9E3779B97F4A7C15ull + 1;
    source.record.hostSlots[0] = &source;
    source.record.begin = fuzzBegin;
    source.record.read = fuzzRead;
    source.record.finish = plan.nullFinish ? nullptr : fuzzFinish;
    // The host's own slots hold values that crash if the library ever used them as pointers.
    for (size_t i = 1; i < 8; ++i) {
        source.record.hostSlots[i] = reinterpret_cast<void *>(uintptr_t{0xDEAD0000} + i);
    }
    for (void *&slot : source.record.moreHostSlots) {
        slot = reinterpret_cast<void *>(uintptr_t{0xDEAD0100});
    }
    InputSource recordBefore;
    std::memcpy(&recordBefore, &source.record, sizeof recordBefore);

    SeamLog log;
    log.plan = plan;
    log.random = source.random ^ 0x5DEECE66Dull;
    if (plan.fault == FAULT_ALLOCATION) {
        log.failAllocationAt = 1 + plan.parameter % 32;
    } else if (plan.fault == FAULT_WRITE) {
        log.failWriteAt = 1 + plan.parameter % 8;
    }
    activeLog = &log;
    qxungz::platformSeam = {fuzzAllocateZeroed, fuzzAllocate, fuzzRelease, fuzzWrite};
    qxungz::fastLoopOverride = plan.fastVariant;
    outcome.result = qxUnGz(&source.record, outputPath.c_str(), 0x12345678u, 0xFFFFFFFFu);
    qxungz::fastLoopOverride = qxungz::FAST_LOOP_AUTOMATIC;
    qxungz::platformSeam = qxungz::PLATFORM_DEFAULTS;
    activeLog = nullptr;

    const bool exists = pathExists(outputPath);
    std::vector<uint8_t> output;
    bool privateMode = true;
    if (exists) {
        output = readWholeFile(outputPath);
#if !defined(_WIN32)
        struct stat info;
        privateMode = stat(outputPath.c_str(), &info) == 0 && (info.st_mode & 077) == 0;
#endif
        std::error_code ignored;
        std::filesystem::remove(outputPath, ignored);
    }

    std::string &why = outcome.failure;
    const auto fail = [&why](const std::string &text) {
        if (why.empty()) {
            why = text;
        }
    };
    const int32_t result = outcome.result;
    if (std::memcmp(&recordBefore, &source.record, sizeof recordBefore) != 0) {
        fail("the library wrote to the source record");
    }
    if (result < QXUNGZ_OK || result > QXUNGZ_ERROR_DATA) {
        fail("result out of range: " + std::to_string(result));
    }
    if (log.outstanding != 0) {
        fail(std::to_string(log.outstanding) + " heap blocks not released");
    }
    if (source.readsOutOfOrder != 0 || source.badSizes != 0 || log.badWrites != 0) {
        fail("source called out of order or with a bad size, or an empty write");
    }
    if (source.begins > 1 || source.finishes > 1) {
        fail("begin or finish called more than once");
    }
    if (log.failedAllocation == 1) {
        if (result != QXUNGZ_ERROR_OUTPUT || source.begins + source.reads + source.finishes != 0) {
            fail("failed state allocation: want result 1 and no source call");
        }
    } else if (!plan.nullFinish && source.finishes != 1) {
        fail("finish not called exactly once");
    }
    if (log.failedAllocation > 1 && result != QXUNGZ_ERROR_RESOURCE) {
        fail("failed allocation " + std::to_string(log.failedAllocation) + " gave result " + std::to_string(result));
    }
    if (log.writeFailed && result != QXUNGZ_ERROR_OUTPUT && result != QXUNGZ_ERROR_DATA) {
        fail("failed write gave result " + std::to_string(result));
    }
    if (result != QXUNGZ_OK && exists) {
        fail("output left behind after result " + std::to_string(result));
    }
    if (result == QXUNGZ_OK) {
        if (!exists) {
            fail("no output after result 0");
        } else if (!privateMode) {
            fail("output readable by others");
        } else if (!findTrailer(source.data, source.size, qxtestCrc32(output.data(), output.size()),
                                static_cast<uint32_t>(output.size()))) {
            fail("output (" + std::to_string(output.size()) + " bytes) matches no trailer in the member");
        }
    }
    return outcome;
}

} // namespace qxfuzz
