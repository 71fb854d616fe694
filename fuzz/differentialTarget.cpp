// SPDX-License-Identifier: MIT
// Differential libFuzzer target: every input is decoded by qxUnGz and by the zlib reference of
// zlibReference.h; both must decode to the same bytes, or both must refuse the member.
//
// Input layout: [mode] [parameter] [member bytes...]  (the framing of fuzz/corpus)
//   mode bits 0-1  read sizes: 0 all that is asked, 1 random 1..asked, 2 random 1..16, 3 one byte
//   mode bit  2    the first fill ends after 1 + parameter % 12 bytes (the read after them gives -1)
//   mode bit  3    the 8 bytes after the compressed data are replaced by the trailer of zlib's
//                  output (appended when the member is shorter), so that mutated data are
//                  compared byte for byte instead of both failing on the CRC
//   mode bit  7    the fast loop's variant, as in support/fuzzCase.h
//   parameter      random seed
#include "fuzzOutputPath.h"
#include "platform/testSeams.h"
#include "qxungz.h"
#include "support/fuzzCase.h"
#include "zlibReference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr size_t CONTROL_BYTES = 2;
constexpr uint8_t MODE_CHUNKING = 0x03, MODE_SHORT_FIRST_FILL = 0x04, MODE_REWRITE_TRAILER = 0x08;

struct Source {
    InputSource record{}; // first, so that the library's pointer is also ours
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    uint8_t chunking = 0;
    size_t firstFill = 0; // 0: no early end of the first fill
    bool firstFillEnded = false;
    uint64_t random = 0;
};

uint64_t nextRandom(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

int32_t QXUNGZ_CALL sourceBegin(InputSource *) { return 1; }

int32_t QXUNGZ_CALL sourceRead(InputSource *record, uint8_t *buffer, uint32_t size) {
    auto &source = *reinterpret_cast<Source *>(record);
    if (source.firstFill != 0 && !source.firstFillEnded && source.offset == source.firstFill) {
        source.firstFillEnded = true;
        return -1;
    }
    size_t take = size;
    if (source.chunking == 1) {
        take = 1 + nextRandom(source.random) % size;
    } else if (source.chunking == 2) {
        take = 1 + nextRandom(source.random) % 16;
    } else if (source.chunking == 3) {
        take = 1;
    }
    take = std::min({take, size_t{size}, source.size - source.offset});
    if (source.firstFill != 0 && !source.firstFillEnded) {
        take = std::min(take, source.firstFill - source.offset);
    }
    if (take == 0) {
        return 0;
    }
    std::memcpy(buffer, source.data + source.offset, take);
    source.offset += take;
    return static_cast<int32_t>(take);
}

[[noreturn]] void mismatch(const char *what, int32_t result, const qxfuzz::Reference &reference, size_t produced) {
    std::fprintf(stderr,
                 "qxungz differential check failed: %s (qxUnGz result %d, %zu bytes; reference %s, %zu bytes)\n", what,
                 result, produced, reference.verdict == qxfuzz::VERDICT_DECODED ? "decoded" : "refused",
                 reference.output.size());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < CONTROL_BYTES) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t parameter = data[1];
    std::vector<uint8_t> member(data + CONTROL_BYTES, data + size);
    const size_t firstFill = (mode & MODE_SHORT_FIRST_FILL) != 0 ? std::min<size_t>(1 + parameter % 12, member.size())
                                                                 : std::min<size_t>(member.size(), qxfuzz::HISTORY);

    qxfuzz::Reference reference = qxfuzz::inflateReference(member.data(), member.size(), firstFill);
    if (reference.verdict == qxfuzz::VERDICT_TOO_LARGE) {
        return 0;
    }
    if ((mode & MODE_REWRITE_TRAILER) != 0 && reference.dataEnded) {
        member.resize(std::max(member.size(), reference.trailerStart + 8));
        qxfuzz::putTrailer(member.data() + reference.trailerStart, qxfuzz::zlibCrc(reference.output),
                           static_cast<uint32_t>(reference.output.size()));
    }
    qxfuzz::checkTrailer(reference, member.data(), member.size());

    Source source;
    source.record.begin = sourceBegin;
    source.record.read = sourceRead;
    source.data = member.data();
    source.size = member.size();
    source.chunking = mode & MODE_CHUNKING;
    source.firstFill = (mode & MODE_SHORT_FIRST_FILL) != 0 ? firstFill : 0;
    source.random = parameter * 0x9E3779B97F4A7C15ull + 1;
    const std::string &path = qxfuzz::fuzzOutputPath("qxungz-diff");
    qxungz::fastLoopOverride = qxfuzz::fastVariantFrom(mode);
    const int32_t result = qxUnGz(&source.record, path.c_str(), 0, 0);
    qxungz::fastLoopOverride = qxungz::FAST_LOOP_AUTOMATIC;
    const std::vector<uint8_t> produced = qxfuzz::readWholeFile(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);

    if (reference.verdict == qxfuzz::VERDICT_DECODED) {
        if (result != QXUNGZ_OK) {
            mismatch("zlib decoded the member, qxUnGz refused it", result, reference, produced.size());
        }
        if (produced != reference.output) {
            mismatch("the decoded bytes differ", result, reference, produced.size());
        }
    } else if (result != QXUNGZ_ERROR_DATA) {
        mismatch("zlib refused the member, qxUnGz did not give result 3", result, reference, produced.size());
    }
    return 0;
}
