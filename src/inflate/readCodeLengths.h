// SPDX-License-Identifier: MIT
// The code description at the start of a dynamic block, up to its first code: the counts, the
// code-length code and the run-length coded lengths of both codes. Written once for both bit
// readers, the one that fills from the caller's source and the one over memory: Bits gives
// need(n) (at least n bits held, n <= 16), peek(n), drop(n) and take(n) (need, peek, drop).
#pragma once

#include <cstdint>

#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/codeTable.h"

namespace qxungz {

struct DynamicCounts {
    uint32_t literalCount;
    uint32_t distanceCount;
};

// Reads the run-length coded lengths of both codes into lengths[0 .. total - 1].
template <typename Bits>
int32_t readLengthRuns(Bits &bits, const CodeTable *codeLengthTable, uint32_t width, uint32_t *lengths,
                       uint32_t total) {
    uint32_t last = 0;
    uint32_t i = 0;
    while (i < total) {
        bits.need(width);
        const CodeEntry &entry = codeLengthTable[bits.peek(width)];
        // The free code of a single one-bit code carries no length.
        if (entry.op != OP_LITERAL) {
            return STATUS_BAD_DATA;
        }
        bits.drop(entry.bits);
        const uint32_t symbol = entry.value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            last = symbol;
            continue;
        }
        uint32_t repeat;
        uint32_t value = 0;
        if (symbol == 16) {
            repeat = 3 + bits.take(2);
            value = last;
        } else if (symbol == 17) {
            repeat = 3 + bits.take(3);
        } else {
            repeat = 11 + bits.take(7);
        }
        if (i + repeat > total) {
            return STATUS_BAD_DATA;
        }
        while (repeat-- != 0) {
            lengths[i++] = value;
        }
        last = value;
    }
    return STATUS_OK;
}

// From the bit after the block type to the first code of the block: lengths[] receives the
// literal/length code's lengths followed by the distance code's. Returns a block status, or a
// table build's status where the code-length code is not complete.
template <typename Bits>
int32_t readCodeLengths(Bits &bits, uint32_t (&lengths)[MAX_LITERAL_CODES + MAX_DISTANCE_CODES],
                        DynamicCounts &counts) {
    const uint32_t literalCount = 257 + bits.take(5);
    const uint32_t distanceCount = 1 + bits.take(5);
    const uint32_t codeLengthCount = 4 + bits.take(4);
    if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES) {
        return STATUS_BAD_DATA;
    }
    for (uint32_t j = 0; j < CODE_LENGTH_CODES; ++j) {
        lengths[CODE_LENGTH_ORDER[j]] = j < codeLengthCount ? bits.take(3) : 0;
    }

    CodeTable *codeLengthTable = nullptr;
    uint32_t width = CODE_LENGTH_WIDTH;
    const int32_t built =
        buildCodeTable(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr, &codeLengthTable, width);
    if (built != BUILD_COMPLETE) {
        // The build hands out its table only when it is incomplete.
        if (built == BUILD_INCOMPLETE) {
            releaseCodeTable(codeLengthTable);
        }
        return built;
    }
    if (codeLengthTable == nullptr) {
        return STATUS_BAD_DATA; // no code length can be decoded
    }
    const int32_t read = readLengthRuns(bits, codeLengthTable, width, lengths, literalCount + distanceCount);
    releaseCodeTable(codeLengthTable);
    counts = DynamicCounts{literalCount, distanceCount};
    return read;
}

} // namespace qxungz
