// SPDX-License-Identifier: MIT
#include "parallel/decodeSymbols.h"

#include "inflate/fastWord.h"
#include "parallel/copySymbols.h"

namespace qxungz {

namespace {

constexpr uint64_t LITERAL_MASK = (uint64_t{1} << FAST_LITERAL_BITS) - 1;
constexpr uint64_t DISTANCE_MASK = (uint64_t{1} << FAST_DISTANCE_BITS) - 1;

// A token's codes and extra bits: a refill at its start holds them all.
constexpr uint32_t LONGEST_LENGTH_BITS = 15 + 5;
constexpr uint32_t LONGEST_DISTANCE_BITS = 15 + 13;
static_assert(STREAM_FULL_BITS >= LONGEST_LENGTH_BITS + LONGEST_DISTANCE_BITS);
// A refill leaves all 64 bits of the buffer true: after a length and a distance from the fast
// table the next word's bits are still there, and it is looked up before the next refill.
static_assert(64 >= LONGEST_LENGTH_BITS + FAST_DISTANCE_BITS + 13 + FAST_LITERAL_BITS);
// Literals after one refill, each looked up with FAST_LITERAL_BITS held, as is the word after them.
constexpr uint32_t LITERALS_PER_REFILL = (STREAM_FULL_BITS - FAST_LITERAL_BITS) / FAST_LITERAL_BITS;
static_assert(LITERALS_PER_REFILL >= 1);
static_assert(SYMBOLS_INPUT_MARGIN == sizeof(uint64_t), "one refill a token loads one word");

// The stream's bits on locals: the buffer and the next byte to load as refillStream keeps them,
// but no end to test, as a token begins only with SYMBOLS_INPUT_MARGIN bytes left.
struct Held {
    uint64_t buffer;
    uint32_t count;
    const uint8_t *in;
};

[[gnu::always_inline]] inline void refillHeld(Held &held) {
    held.buffer |= loadLittle64(held.in) << held.count;
    held.in += (63 - held.count) >> 3;
    held.count |= STREAM_FULL_BITS;
}

[[gnu::always_inline]] inline void copySymbols(uint16_t *destination, uint32_t length, uint32_t distance) {
    if (distance >= 8) {
        copyFarSymbols(destination, destination - distance, length);
    } else {
        copyNearSymbols(destination, destination - distance, length, distance);
    }
}

// A literal stored: takes its bits and looks up the next word, then up to N more literals.
template <uint32_t N>
[[gnu::always_inline]] inline void moreLiterals(Held &held, const FastTables &tables, uint32_t &word, uint16_t *&out) {
    const uint32_t index = fastWordNextIndex<false>(held.buffer, word, LITERAL_MASK);
    takeFastWord(held, word);
    word = tables.literalWords[index];
    if constexpr (N != 0) {
        if (isFastLiteral(word)) {
            *out++ = fastWordLiteral(word);
            moreLiterals<N - 1>(held, tables, word, out);
        }
    }
}

[[gnu::always_inline]] inline bool atEdge(const uint8_t *in, const uint8_t *inLimit, const uint16_t *out,
                                          const uint16_t *outLimit) {
    return static_cast<int>(in > inLimit) | static_cast<int>(out >= outLimit);
}

} // namespace

int32_t decodeSymbolsFast(BitStream &bits, const FastTables &tables, uint16_t *out, uint64_t &position, uint64_t stop) {
    Held held{bits.buffer, bits.count, bits.data + bits.next};
    const uint8_t *const inLimit = bits.data + bits.size - SYMBOLS_INPUT_MARGIN;
    uint16_t *cursor = out + position;
    uint16_t *const outLimit = out + stop;
    int32_t outcome = SYMBOLS_AT_EDGE;
    if (held.in > inLimit || cursor >= outLimit) {
        return outcome;
    }
    refillHeld(held);
    uint32_t word = tables.literalWords[held.buffer & LITERAL_MASK];
    for (;;) {
        if (isFastLiteral(word)) {
            *cursor++ = fastWordLiteral(word);
            moreLiterals<LITERALS_PER_REFILL - 1>(held, tables, word, cursor);
            if (atEdge(held.in, inLimit, cursor, outLimit)) {
                break;
            }
            refillHeld(held);
            continue;
        }
        uint32_t length;
        uint32_t distanceIndex;
        if (!isFastExceptional(word)) {
            length = fastWordLength(word);
            distanceIndex = fastWordNextIndex<false>(held.buffer, word, DISTANCE_MASK);
            takeFastWord(held, word);
        } else if (isFastLengthExtra(word)) {
            length = fastWordValue(held.buffer, word);
            takeFastWord(held, word);
            distanceIndex = static_cast<uint32_t>(held.buffer & DISTANCE_MASK);
        } else if (isFastEndOfBlock(word)) {
            takeFastWord(held, word);
            outcome = SYMBOLS_BLOCK_ENDED;
            break;
        } else {
            const CodeEntry *entry = resolveExactCode(tables.literalTable, tables.literalWidth, held);
            if (entry == nullptr) {
                outcome = SYMBOLS_BAD;
                break;
            }
            if (entry->op == OP_END_OF_BLOCK) {
                outcome = SYMBOLS_BLOCK_ENDED;
                break;
            }
            if (entry->op == OP_LITERAL) {
                *cursor++ = static_cast<uint16_t>(entry->value);
                if (atEdge(held.in, inLimit, cursor, outLimit)) {
                    break;
                }
                refillHeld(held);
                word = tables.literalWords[held.buffer & LITERAL_MASK];
                continue;
            }
            length = takeExactValue(held, *entry);
            distanceIndex = static_cast<uint32_t>(held.buffer & DISTANCE_MASK);
        }
        const uint32_t distanceWord = tables.distanceWords[distanceIndex];
        uint32_t distance;
        bool looked = false;
        if (!isFastExact(distanceWord)) {
            distance = fastWordValue(held.buffer, distanceWord);
            takeFastWord(held, distanceWord);
            word = tables.literalWords[held.buffer & LITERAL_MASK];
            looked = true;
        } else {
            if (tables.distanceTable == nullptr) {
                outcome = SYMBOLS_BAD; // a length in a block without distance codes
                break;
            }
            const CodeEntry *entry = resolveExactCode(tables.distanceTable, tables.distanceWidth, held);
            if (entry == nullptr) {
                outcome = SYMBOLS_BAD;
                break;
            }
            distance = takeExactValue(held, *entry);
        }
        uint16_t *const destination = cursor;
        cursor += length;
        if (atEdge(held.in, inLimit, cursor, outLimit)) {
            copySymbols(destination, length, distance);
            break;
        }
        refillHeld(held);
        if (!looked) {
            word = tables.literalWords[held.buffer & LITERAL_MASK];
        }
        copySymbols(destination, length, distance);
    }
    bits.buffer = held.buffer;
    bits.count = held.count;
    bits.next = static_cast<uint64_t>(held.in - bits.data);
    position = static_cast<uint64_t>(cursor - out);
    return outcome;
}

} // namespace qxungz
