// SPDX-License-Identifier: MIT
#include "inflate/bitReader.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/blockTables.h"
#include "inflate/decodeCodes.h"
#include "inflate/fastDecode.h"
#include "inflate/fillBits.h"
#include "inflate/readCodeLengths.h"

namespace qxungz {

namespace {

// The caller's source, read a byte at a time as the header needs it.
struct SourceBits {
    DecoderState &state;
    BitReader &bits;

    void need(uint32_t n) { needBits(state, bits, n); }
    uint32_t peek(uint32_t n) const { return peekBits(bits, n); }
    void drop(uint32_t n) { dropBits(bits, n); }
    uint32_t take(uint32_t n) {
        needBits(state, bits, n);
        const uint32_t value = peekBits(bits, n);
        dropBits(bits, n);
        return value;
    }
};

} // namespace

int32_t decodeDynamicBlock(DecoderState &state) {
    BitReader bits = loadBits(state);
    uint32_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    DynamicCounts counts{};
    int32_t read;
    // Nearly every header lies inside the fill: it is then read a word at a time, unless the
    // step-by-step decoder is asked to run alone.
    if (fastLoopChoice() != FAST_LOOP_OFF && fillHoldsHeader(state)) {
        FillBits fill = openFillBits(state, bits);
        read = readCodeLengths(fill, lengths, counts);
        closeFillBits(state, bits, fill);
    } else {
        SourceBits source{state, bits};
        read = readCodeLengths(source, lengths, counts);
    }
    if (read != STATUS_OK) {
        return read;
    }
    const uint32_t literalCount = counts.literalCount;
    const uint32_t distanceCount = counts.distanceCount;
    storeBits(state, bits);

    BlockTables tables;
    const int32_t built = buildDynamicTables(tables, state.fastTables, lengths, literalCount, distanceCount);
    if (built != STATUS_OK) {
        return built;
    }
    return decodeAndRelease(state, tables);
}

} // namespace qxungz
