// SPDX-License-Identifier: MIT
#include "parallel/readDynamicHeader.h"

#include "inflate/readCodeLengths.h"

namespace qxungz {

namespace {

// Memory past the end reads as zeros, so a need never fails here; the caller tells an overrun.
struct MemoryBits {
    BitStream &bits;

    void need(uint32_t n) {
        if (bits.count < n) {
            refillStream(bits);
        }
    }
    uint32_t peek(uint32_t n) const { return peekStream(bits, n); }
    void drop(uint32_t n) { dropStream(bits, n); }
    uint32_t take(uint32_t n) { return takeStream(bits, n); }
};

} // namespace

int32_t readDynamicHeader(BitStream &bits, DynamicLengths &out) {
    MemoryBits memory{bits};
    DynamicCounts counts{0, 0};
    const int32_t read = readCodeLengths(memory, out.lengths, counts);
    out.literalCount = counts.literalCount;
    out.distanceCount = counts.distanceCount;
    return read;
}

} // namespace qxungz
