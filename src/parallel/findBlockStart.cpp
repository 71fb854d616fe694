// SPDX-License-Identifier: MIT
#include "parallel/findBlockStart.h"

#include <array>
#include <cstring>

#include "inflate/blockFormat.h"
#include "parallel/bitStream.h"
#include "platform/invariant.h"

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

// Bit k set where the first 13 header bits from bit k of word pass (k < 8): the same test as
// PREFIX_TABLE, on all eight offsets at once. Not final and type 2 is the pattern 0, 0, 1; a
// count field of 5 bits exceeds its limit (29) when its upper four bits are all set.
inline uint32_t passingOffsets(uint64_t word) {
    const uint64_t dynamic = ~word & ~(word >> 1) & (word >> 2);
    const uint64_t tooManyLiterals = (word >> 4) & (word >> 5) & (word >> 6) & (word >> 7);
    const uint64_t tooManyDistances = (word >> 9) & (word >> 10) & (word >> 11) & (word >> 12);
    return static_cast<uint32_t>(dynamic & ~tooManyLiterals & ~tooManyDistances) & 0xFF;
}

constexpr uint32_t CODE_LENGTH_BITS = CODE_LENGTH_WIDTH;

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
    for (uint32_t symbol = 0; symbol < CODE_LENGTH_CODES; ++symbol) {
        ++count[lengths[symbol]];
    }
    uint32_t next[8] = {};
    uint32_t code = 0;
    count[0] = 0;
    for (uint32_t length = 1; length <= 7; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    for (uint32_t symbol = 0; symbol < CODE_LENGTH_CODES; ++symbol) {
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
// complete codes, an end-of-block code, no repeat before a first length. Read here with a table
// on the stack rather than with the block decoders' reader, whose code-length table is a heap
// block per call: over the many candidates of a search that cost ungz -p 15 about 1.5% of its
// processor time (measured against this reader, both run alternately).
bool soundDescription(BitStream &bits, uint32_t literalCount, uint32_t distanceCount) {
    const uint32_t codeLengthCount = 4 + takeStream(bits, 4);
    uint8_t codeLengths[CODE_LENGTH_CODES] = {};
    for (uint32_t j = 0; j < codeLengthCount; ++j) {
        codeLengths[CODE_LENGTH_ORDER[j]] = static_cast<uint8_t>(takeStream(bits, 3));
    }
    if (codeSpace(codeLengths, CODE_LENGTH_CODES) != (1u << 15)) {
        return false;
    }
    uint16_t table[1u << CODE_LENGTH_BITS];
    buildCodeLengthTable(codeLengths, table);
    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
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

// The eight bytes from byte on, little-endian, the bytes past the end zero.
uint64_t wordAt(const uint8_t *data, uint64_t size, uint64_t byte) {
    if (byte + 8 <= size) {
        return loadLittle64(data + byte);
    }
    uint64_t word = 0;
    for (uint64_t i = byte; i < size; ++i) {
        word |= uint64_t{data[i]} << (8 * (i - byte));
    }
    return word;
}

// 64 bits of the stream from any bit, the bits past the end zero.
uint64_t bitsAt(const uint8_t *data, uint64_t size, uint64_t bit) {
    const uint64_t byte = bit / 8;
    const uint64_t low = wordAt(data, size, byte);
    const uint64_t high = wordAt(data, size, byte + 8);
    const uint32_t shift = static_cast<uint32_t>(bit & 7);
    return shift == 0 ? low : (low >> shift) | (high << (64 - shift));
}

// Code space of four 3-bit code lengths, in units of 2^-7.
constexpr std::array<uint16_t, 1u << 12> makeSpaceTable() {
    std::array<uint16_t, 1u << 12> table{};
    for (uint32_t bits = 0; bits < table.size(); ++bits) {
        uint32_t space = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t length = (bits >> (3 * j)) & 7;
            space += length != 0 ? 1u << (7 - length) : 0;
        }
        table[bits] = static_cast<uint16_t>(space);
    }
    return table;
}

constexpr std::array<uint16_t, 1u << 12> SPACE_TABLE = makeSpaceTable();

// The code-length code that follows the first 13 header bits is complete: a cheap test that
// most non-starts fail before the description is read.
bool completeCodeLengthCode(const uint8_t *data, uint64_t size, uint64_t bit) {
    const uint64_t bits = bitsAt(data, size, bit + PREFIX_BITS);
    const uint32_t count = 4 + static_cast<uint32_t>(bits & 0xF);
    const uint64_t lengths = (bits >> 4) & ((uint64_t{1} << (3 * count)) - 1);
    uint32_t space = 0;
    for (uint32_t group = 0; group < 5; ++group) {
        space += SPACE_TABLE[(lengths >> (12 * group)) & 0xFFF];
    }
    return space == 1u << 7;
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

// Lengths tested at once, from base on: each against the two bytes after it.
constexpr uint64_t LENGTH_STEP = 16;
constexpr uint64_t LENGTH_READ = LENGTH_STEP + 3;

using ByteLanes = uint8_t __attribute__((vector_size(LENGTH_STEP)));

// Whether any of the 16-bit lengths at base .. base + LENGTH_STEP - 1 has its complement after
// it: a length and its complement are rare where the bytes are not stored blocks, so most steps
// of a search end here.
bool holdsComplementedLength(const uint8_t *base) {
    // Loaded in place: a vector passed or returned by value has no agreed form without SSE.
    ByteLanes lanes[4];
    for (uint32_t i = 0; i < 4; ++i) {
        std::memcpy(&lanes[i], base + i, sizeof lanes[i]);
    }
    const auto both = ((lanes[0] ^ lanes[2]) == 0xFF) & ((lanes[1] ^ lanes[3]) == 0xFF);
    static_assert(sizeof both == 2 * sizeof(uint64_t));
    uint64_t halves[2];
    std::memcpy(halves, &both, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// A not final block at byte that a guess can start at, or NO_BLOCK_START.
BlockStart guessableBlockAt(const uint8_t *data, uint64_t size, uint64_t byte) {
    if (byte >= size) {
        return BlockStart{NO_BLOCK_START, 0};
    }
    const uint32_t header = data[byte] & 7;
    if (header == 0 && plausibleStored(data, size, byte + 1)) {
        return BlockStart{byte * 8, byte + 1};
    }
    if (header == 4 && findBlockStart(data, size, byte * 8, byte * 8 + 1).bit == byte * 8) {
        return BlockStart{byte * 8, 0};
    }
    return BlockStart{NO_BLOCK_START, 0};
}

} // namespace

BlockStart startAfterStoredBlock(const uint8_t *data, uint64_t size, uint64_t lookFrom, uint64_t fromBit,
                                 uint64_t untilBit) {
    // A length at byte p belongs to a block whose header lies before p: before fromBit where
    // p <= fromBit / 8. The nearest length first: one further back that reaches as far is payload.
    if (size < LENGTH_READ) {
        return BlockStart{NO_BLOCK_START, 0};
    }
    const uint64_t highest = fromBit / 8 + LENGTH_READ <= size ? fromBit / 8 : size - LENGTH_READ;
    const uint64_t reach = highest > STORED_BLOCK_REACH ? highest - STORED_BLOCK_REACH : 0;
    const uint64_t lowest = (lookFrom > reach ? lookFrom : reach) + 1; // the header's byte before it
    for (uint64_t base = highest + 1; base > lowest;) {
        base = base > lowest + LENGTH_STEP ? base - LENGTH_STEP : lowest;
        if (!holdsComplementedLength(data + base)) {
            continue;
        }
        for (uint64_t p = base + LENGTH_STEP; p-- > base;) {
            const uint32_t length = data[p] | uint32_t{data[p + 1]} << 8;
            const uint32_t complement = data[p + 2] | uint32_t{data[p + 3]} << 8;
            if (p > highest || (length ^ 0xFFFF) != complement || (data[p - 1] & 0xE0) != 0) {
                continue;
            }
            const uint64_t end = p + 4 + length;
            if (end * 8 < fromBit || end * 8 >= untilBit) {
                continue;
            }
            const BlockStart next = guessableBlockAt(data, size, end);
            if (next.bit != NO_BLOCK_START) {
                return next;
            }
        }
    }
    return BlockStart{NO_BLOCK_START, 0};
}

uint64_t storedLengthByte(const uint8_t *data, uint64_t size, uint64_t bit) {
    BitStream bits = openStream(data, size, bit);
    if (peekStream(bits, 3) != 0) {
        return 0;
    }
    return (bit + 3 + 7) / 8;
}

BlockStart findBlockStart(const uint8_t *data, uint64_t size, uint64_t fromBit, uint64_t untilBit) {
    const uint64_t end = untilBit < size * 8 ? untilBit : size * 8;
    // A byte at a time: one load gives the prefixes at all eight of its bits.
    for (uint64_t byte = fromBit / 8; byte * 8 < end; ++byte) {
        const uint64_t word = wordAt(data, size, byte);
        const uint32_t first = byte * 8 < fromBit ? static_cast<uint32_t>(fromBit - byte * 8) : 0;
        // The offsets whose prefix passes, then only those looked at further.
        uint32_t candidates = passingOffsets(word);
        candidates &= ~((1u << first) - 1);
        // The stored test, at bit 5, in order with the others.
        const bool storedHere = first <= 5 && (word & 0xE0) == 0 && plausibleStored(data, size, byte + 1);
        if (storedHere) {
            candidates &= (1u << 5) - 1;
        }
        while (candidates != 0) {
            const uint32_t shift = static_cast<uint32_t>(__builtin_ctz(candidates));
            candidates &= candidates - 1;
            const uint64_t bit = byte * 8 + shift;
            if (bit >= end) {
                break;
            }
            const uint32_t prefix = static_cast<uint32_t>(word >> shift) & ((1u << PREFIX_BITS) - 1);
            checkInvariant(PREFIX_TABLE[prefix] != 0);
            if (completeCodeLengthCode(data, size, bit)) {
                BitStream probe = openStream(data, size, bit + PREFIX_BITS);
                if (soundDescription(probe, 257 + ((prefix >> 3) & 0x1F), 1 + ((prefix >> 8) & 0x1F)) &&
                    !streamOverran(probe)) {
                    return BlockStart{bit, 0};
                }
            }
        }
        // A stored header sits in the last three bits of the byte before its length.
        if (storedHere && byte * 8 + 5 < end) {
            return BlockStart{byte * 8 + 5, byte + 1};
        }
    }
    return BlockStart{NO_BLOCK_START, 0};
}

} // namespace qxungz
