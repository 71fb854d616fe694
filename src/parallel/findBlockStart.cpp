// SPDX-License-Identifier: MIT
#include "parallel/findBlockStart.h"

#include <array>

#include "parallel/bitStream.h"

namespace qxungz {

namespace {

// The first 13 header bits: not final, dynamic, at most 286 literal/length and 30 distance codes.
constexpr uint32_t PREFIX_BITS = 13;

constexpr std::array<uint8_t, 1u << PREFIX_BITS> makePrefixTable() {
    std::array<uint8_t, 1u << PREFIX_BITS> table{};
    for (uint32_t bits = 0; bits < table.size(); ++bits) {
        const bool dynamic = (bits & 7) == 4; // final flag 0, then type 2 least significant bit first
        const uint32_t literals = (bits >> 3) & 0x1F;
        const uint32_t distances = (bits >> 8) & 0x1F;
        table[bits] = dynamic && literals <= 29 && distances <= 29 ? 1 : 0;
    }
    return table;
}

constexpr std::array<uint8_t, 1u << PREFIX_BITS> PREFIX_TABLE = makePrefixTable();

constexpr std::array<uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t CODE_LENGTH_BITS = 7;

// Space a set of code lengths takes, in units of 2^-15: 1 << 15 is a complete code.
uint32_t codeSpace(const uint8_t *lengths, uint32_t count) {
    uint32_t space = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (lengths[i] != 0) {
            space += 1u << (15 - lengths[i]);
        }
    }
    return space;
}

// Decoding entries of a complete code-length code: symbol in the low byte, code length above.
bool buildCodeLengthTable(const uint8_t *lengths, uint16_t *table) {
    uint32_t count[8] = {};
    for (uint32_t symbol = 0; symbol < 19; ++symbol) {
        ++count[lengths[symbol]];
    }
    uint32_t next[8] = {};
    uint32_t code = 0;
    count[0] = 0;
    for (uint32_t length = 1; length <= 7; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    for (uint32_t symbol = 0; symbol < 19; ++symbol) {
        const uint32_t length = lengths[symbol];
        if (length == 0) {
            continue;
        }
        const uint32_t assigned = next[length]++;
        uint32_t reversed = 0;
        for (uint32_t bit = 0; bit < length; ++bit) {
            reversed |= ((assigned >> bit) & 1) << (length - 1 - bit);
        }
        for (uint32_t index = reversed; index < (1u << CODE_LENGTH_BITS); index += 1u << length) {
            table[index] = static_cast<uint16_t>(symbol | length << 8);
        }
    }
    return true;
}

// The code description from the header's bit 13 on, tested more strictly than a decoder must:
// complete codes, an end-of-block code, no repeat before a first length.
bool soundDescription(BitStream &bits, uint32_t literalCount, uint32_t distanceCount) {
    const uint32_t codeLengthCount = 4 + takeStream(bits, 4);
    uint8_t codeLengths[19] = {};
    for (uint32_t j = 0; j < codeLengthCount; ++j) {
        codeLengths[CODE_LENGTH_ORDER[j]] = static_cast<uint8_t>(takeStream(bits, 3));
    }
    if (codeSpace(codeLengths, 19) != (1u << 15)) {
        return false;
    }
    uint16_t table[1u << CODE_LENGTH_BITS];
    buildCodeLengthTable(codeLengths, table);
    uint8_t lengths[286 + 30];
    const uint32_t total = literalCount + distanceCount;
    uint32_t i = 0;
    while (i < total) {
        if (bits.count < CODE_LENGTH_BITS + 7) {
            refillStream(bits);
        }
        const uint32_t entry = table[peekStream(bits, CODE_LENGTH_BITS)];
        dropStream(bits, entry >> 8);
        const uint32_t symbol = entry & 0xFF;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) {
                return false;
            }
            repeat = 3 + takeStream(bits, 2);
            value = lengths[i - 1];
        } else if (symbol == 17) {
            repeat = 3 + takeStream(bits, 3);
        } else {
            repeat = 11 + takeStream(bits, 7);
        }
        if (i + repeat > total) {
            return false;
        }
        while (repeat-- != 0) {
            lengths[i++] = value;
        }
    }
    if (lengths[256] == 0 || codeSpace(lengths, literalCount) != (1u << 15)) {
        return false;
    }
    const uint32_t distanceSpace = codeSpace(lengths + literalCount, distanceCount);
    // One distance code of one bit, or none, is what a block with few or no copies may carry.
    return distanceSpace == (1u << 15) || distanceSpace == (1u << 14) || distanceSpace == 0;
}

bool plausibleStored(const uint8_t *data, uint64_t size, uint64_t lengthByte) {
    if (lengthByte < 1 || lengthByte + 4 > size) {
        return false;
    }
    // The header's three bits (not final, type 0) and the padding after them are zero.
    if ((data[lengthByte - 1] & 0xE0) != 0) {
        return false;
    }
    const uint32_t length = data[lengthByte] | uint32_t{data[lengthByte + 1]} << 8;
    const uint32_t complement = data[lengthByte + 2] | uint32_t{data[lengthByte + 3]} << 8;
    return (length ^ 0xFFFF) == complement && lengthByte + 4 + length <= size;
}

} // namespace

uint64_t storedLengthByte(const uint8_t *data, uint64_t size, uint64_t bit) {
    BitStream bits = openStream(data, size, bit);
    if (peekStream(bits, 3) != 0) {
        return 0;
    }
    return (bit + 3 + 7) / 8;
}

BlockStart findBlockStart(const uint8_t *data, uint64_t size, uint64_t fromBit, uint64_t untilBit) {
    const uint64_t end = untilBit < size * 8 ? untilBit : size * 8;
    BitStream bits = openStream(data, size, fromBit);
    for (uint64_t bit = fromBit; bit < end; ++bit) {
        if (bits.count < PREFIX_BITS) {
            refillStream(bits);
        }
        const uint32_t prefix = peekStream(bits, PREFIX_BITS);
        if (PREFIX_TABLE[prefix] != 0) {
            BitStream probe = bits;
            dropStream(probe, PREFIX_BITS);
            if (soundDescription(probe, 257 + ((prefix >> 3) & 0x1F), 1 + ((prefix >> 8) & 0x1F)) &&
                !streamOverran(probe)) {
                return BlockStart{bit, 0};
            }
        }
        // A stored header sits in the last three bits of the byte before its length.
        if ((bit & 7) == 5 && plausibleStored(data, size, bit / 8 + 1)) {
            return BlockStart{bit, bit / 8 + 1};
        }
        dropStream(bits, 1);
    }
    return BlockStart{NO_BLOCK_START, 0};
}

} // namespace qxungz
