// SPDX-License-Identifier: MIT
#include "parallel/readDynamicHeader.h"

#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/codeTable.h"

namespace qxungz {

namespace {

int32_t readRuns(BitStream &bits, const CodeTable *table, uint32_t width, uint32_t *lengths, uint32_t total) {
    uint32_t last = 0;
    uint32_t i = 0;
    while (i < total) {
        if (bits.count < width + 7) {
            refillStream(bits);
        }
        const CodeEntry &entry = table[peekStream(bits, width)];
        if (entry.op != OP_LITERAL) {
            return STATUS_BAD_DATA; // the free code of a single one-bit code
        }
        dropStream(bits, entry.bits);
        const uint32_t symbol = entry.value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            last = symbol;
            continue;
        }
        uint32_t repeat;
        uint32_t value = 0;
        if (symbol == 16) {
            repeat = 3 + takeStream(bits, 2);
            value = last;
        } else if (symbol == 17) {
            repeat = 3 + takeStream(bits, 3);
        } else {
            repeat = 11 + takeStream(bits, 7);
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

} // namespace

int32_t readDynamicHeader(BitStream &bits, DynamicLengths &out) {
    const uint32_t literalCount = 257 + takeStream(bits, 5);
    const uint32_t distanceCount = 1 + takeStream(bits, 5);
    const uint32_t codeLengthCount = 4 + takeStream(bits, 4);
    if (literalCount > HEADER_LITERAL_CODES || distanceCount > HEADER_DISTANCE_CODES) {
        return STATUS_BAD_DATA;
    }
    uint32_t *const lengths = out.lengths;
    for (uint32_t j = 0; j < CODE_LENGTH_CODES; ++j) {
        lengths[CODE_LENGTH_ORDER[j]] = j < codeLengthCount ? takeStream(bits, 3) : 0;
    }
    CodeTable *table = nullptr;
    uint32_t width = CODE_LENGTH_WIDTH;
    const int32_t built =
        buildCodeTable(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr, &table, width);
    if (built != BUILD_COMPLETE) {
        if (built == BUILD_INCOMPLETE) {
            releaseCodeTable(table);
        }
        return built;
    }
    if (table == nullptr) {
        return STATUS_BAD_DATA;
    }
    const int32_t read = readRuns(bits, table, width, lengths, literalCount + distanceCount);
    releaseCodeTable(table);
    out.literalCount = literalCount;
    out.distanceCount = distanceCount;
    return read;
}

} // namespace qxungz
