// SPDX-License-Identifier: MIT
#include "inflate/bitReader.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/codeTable.h"
#include "inflate/decodeCodes.h"
#include "inflate/fastDecode.h"
#include "inflate/fillBits.h"
#include "inflate/lengthTables.h"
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

// The end of a block whose table build failed: the build hands out its table only when it is
// incomplete, and that is released, then the other table already built (or none); the build's
// status is the block's.
int32_t endAfterFailedBuild(int32_t built, CodeTable *failedTable, CodeTable *builtTable) {
    if (built == BUILD_INCOMPLETE) {
        releaseCodeTable(failedTable);
    }
    releaseCodeTable(builtTable);
    return built;
}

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

    CodeTable *literalTable = nullptr;
    uint32_t literalWidth = DYNAMIC_LITERAL_WIDTH;
    // The fast tables are made from the same lengths, in the order these builds sort them into.
    CodeOrder literalOrder;
    CodeOrder distanceOrder;
    int32_t built = buildOrderedCodeTable(lengths, literalCount, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(),
                                          LENGTH_EXTRA.data(), &literalTable, literalWidth, &literalOrder);
    if (built != BUILD_COMPLETE) {
        return endAfterFailedBuild(built, literalTable, nullptr);
    }
    if (literalTable == nullptr) {
        return STATUS_BAD_DATA; // no end-of-block code can be decoded
    }
    CodeTable *distanceTable = nullptr;
    uint32_t distanceWidth = DYNAMIC_DISTANCE_WIDTH;
    built = buildOrderedCodeTable(lengths + literalCount, distanceCount, 0, DISTANCE_BASE.data(), DISTANCE_EXTRA.data(),
                                  &distanceTable, distanceWidth, &distanceOrder);
    if (built != BUILD_COMPLETE) {
        return endAfterFailedBuild(built, distanceTable, literalTable);
    }
    const CodeLengths codeLengths{lengths,       literalCount,  lengths + literalCount,
                                  distanceCount, &literalOrder, &distanceOrder};
    return decodeAndRelease(state, literalTable, distanceTable, literalWidth, distanceWidth, codeLengths);
}

} // namespace qxungz
