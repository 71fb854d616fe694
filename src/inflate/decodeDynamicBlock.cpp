// SPDX-License-Identifier: MIT
#include "inflate/bitReader.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/codeTable.h"
#include "inflate/decodeCodes.h"
#include "inflate/lengthTables.h"

namespace qxungz {

namespace {

// Reads the run-length coded lengths of both codes into lengths[0 .. total - 1].
int32_t readCodeLengths(DecoderState &state, BitReader &bits, const CodeTable *codeLengthTable, uint32_t width,
                        uint32_t *lengths, uint32_t total) {
    uint32_t last = 0;
    uint32_t i = 0;
    while (i < total) {
        needBits(state, bits, width);
        const CodeEntry &entry = codeLengthTable[peekBits(bits, width)];
        // The free code of a single one-bit code carries no length.
        if (entry.op != OP_LITERAL) {
            return STATUS_BAD_DATA;
        }
        dropBits(bits, entry.bits);
        const uint32_t symbol = entry.value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            last = symbol;
            continue;
        }
        uint32_t repeat;
        uint32_t value = 0;
        if (symbol == 16) {
            needBits(state, bits, 2);
            repeat = 3 + peekBits(bits, 2);
            dropBits(bits, 2);
            value = last;
        } else if (symbol == 17) {
            needBits(state, bits, 3);
            repeat = 3 + peekBits(bits, 3);
            dropBits(bits, 3);
        } else {
            needBits(state, bits, 7);
            repeat = 11 + peekBits(bits, 7);
            dropBits(bits, 7);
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
    needBits(state, bits, 5);
    const uint32_t literalCount = 257 + peekBits(bits, 5);
    dropBits(bits, 5);
    needBits(state, bits, 5);
    const uint32_t distanceCount = 1 + peekBits(bits, 5);
    dropBits(bits, 5);
    needBits(state, bits, 4);
    const uint32_t codeLengthCount = 4 + peekBits(bits, 4);
    dropBits(bits, 4);
    if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES) {
        return STATUS_BAD_DATA;
    }

    uint32_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    for (uint32_t j = 0; j < CODE_LENGTH_CODES; ++j) {
        uint32_t length = 0;
        if (j < codeLengthCount) {
            needBits(state, bits, 3);
            length = peekBits(bits, 3);
            dropBits(bits, 3);
        }
        lengths[CODE_LENGTH_ORDER[j]] = length;
    }

    CodeTable *codeLengthTable = nullptr;
    uint32_t codeLengthWidth = CODE_LENGTH_WIDTH;
    int32_t built = buildCodeTable(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr, &codeLengthTable,
                                   codeLengthWidth);
    if (built != BUILD_COMPLETE) {
        return endAfterFailedBuild(built, codeLengthTable, nullptr);
    }
    if (codeLengthTable == nullptr) {
        return STATUS_BAD_DATA; // no code length can be decoded
    }
    const int32_t read =
        readCodeLengths(state, bits, codeLengthTable, codeLengthWidth, lengths, literalCount + distanceCount);
    releaseCodeTable(codeLengthTable);
    if (read != STATUS_OK) {
        return read;
    }
    storeBits(state, bits);

    CodeTable *literalTable = nullptr;
    uint32_t literalWidth = DYNAMIC_LITERAL_WIDTH;
    // The fast tables are made from the same lengths, in the order these builds sort them into.
    CodeOrder literalOrder;
    CodeOrder distanceOrder;
    built = buildOrderedCodeTable(lengths, literalCount, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(), LENGTH_EXTRA.data(),
                                  &literalTable, literalWidth, &literalOrder);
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
