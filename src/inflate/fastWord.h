// SPDX-License-Identifier: MIT
// The word of the fast tables, one per index: written by the tables' build, read by the fast
// loops of the inflate engine and of the parallel engine. Its layout is known here only: the
// writers and every reader, over any holder of a bit buffer and its count (a struct with the
// fields buffer and count, the next bit of the stream in bit 0 of buffer).
#pragma once

#include <cstdint>

#include "inflate/bitReader.h"
#include "inflate/codeTable.h"
#include "inflate/fastTables.h"
#include "platform/invariant.h"

namespace qxungz {

// One word per index of the fast tables:
//   bits 0-5    bits the token takes: its code and the extra bits after it
//   bits 8-11   the code's own length, where the extra bits start above it, in the words of a
//               distance and of a length with extra bits to add; in a literal's word the literal
//               table's width and in a plain length's the distance table's, the width of the
//               lookup that follows, so that bits 0-15 of the word are the start and width of
//               that lookup's index above the word's own bits
//   bit 13      a length with extra bits still to add; other lengths hold their final value,
//               their extra bits counted with the code's
//   bit 14      end of block
//   bit 15      resolved in the exact table
//   bits 16-30  the literal byte, or the base of a length or distance
//   bit 31      a literal
constexpr uint32_t FAST_TAKEN_MASK = 0x3F;
constexpr uint32_t FAST_CODE_LENGTH_SHIFT = 8;
// Five bits for the four of the length: bit 12 is clear, and a shift count masked to five bits
// needs no instruction of its own.
constexpr uint32_t FAST_CODE_LENGTH_MASK = 0x1F;
constexpr uint32_t FAST_VALUE_SHIFT = 16;
// Clear in every word: bits 6 and 7, so that a word's low byte is its bits taken, and bit 12.
constexpr uint32_t FAST_CLEAR_BITS = 0xC0 | 1u << 12;
constexpr uint32_t FAST_LENGTH_EXTRA = 1u << 13;
constexpr uint32_t FAST_END_OF_BLOCK = 1u << 14;
constexpr uint32_t FAST_EXACT = 1u << 15;
constexpr uint32_t FAST_EXCEPTIONAL = FAST_LENGTH_EXTRA | FAST_END_OF_BLOCK | FAST_EXACT;
constexpr uint32_t FAST_LITERAL = 1u << 31;
static_assert(FAST_LITERAL_BITS <= 0xF && FAST_DISTANCE_BITS <= 0xF, "a lookup's width fits bits 8-11");

// Checks in the fast loops take the condition unevaluated: even unused, its branches could
// survive in release builds as duplicated paths.
template <typename Condition> [[gnu::always_inline]] inline void checkFast(Condition condition) {
    if constexpr (CHECK_INVARIANTS) {
        checkInvariant(condition());
    }
}

// The writers. Always inlined: otherwise GCC lays the tables' build out worse than with
// writers of its own (register allocation, measured on the compiled code).

// A token whose extra bits, if any, the loop adds above its code.
[[gnu::always_inline]] constexpr uint32_t fastTokenWord(uint32_t codeLength, uint32_t extra, uint32_t base) {
    return (codeLength + extra) | codeLength << FAST_CODE_LENGTH_SHIFT | base << FAST_VALUE_SHIFT;
}

// A token whose value is final, and the width of the lookup that follows it: the literal table
// after a literal, the distance table after a length.
[[gnu::always_inline]] constexpr uint32_t fastFinalWord(uint32_t taken, uint32_t value, uint32_t nextWidth) {
    return taken | nextWidth << FAST_CODE_LENGTH_SHIFT | value << FAST_VALUE_SHIFT;
}

[[gnu::always_inline]] constexpr uint32_t fastLiteralWord(uint32_t codeLength, uint32_t byte) {
    return FAST_LITERAL | fastFinalWord(codeLength, byte, FAST_LITERAL_BITS);
}

[[gnu::always_inline]] constexpr uint32_t fastEndOfBlockWord(uint32_t codeLength) {
    return FAST_END_OF_BLOCK | fastTokenWord(codeLength, 0, 0);
}

// A length with its extra bits stored: taken is the code's and the extra bits' length.
[[gnu::always_inline]] constexpr uint32_t fastLengthWord(uint32_t taken, uint32_t length) {
    return fastFinalWord(taken, length, FAST_DISTANCE_BITS);
}

[[gnu::always_inline]] constexpr uint32_t fastLengthExtraWord(uint32_t codeLength, uint32_t extra, uint32_t base) {
    return FAST_LENGTH_EXTRA | fastTokenWord(codeLength, extra, base);
}

[[gnu::always_inline]] constexpr uint32_t fastDistanceWord(uint32_t codeLength, uint32_t extra, uint32_t base) {
    return fastTokenWord(codeLength, extra, base);
}

// The readers. What a word is, first: a literal, a plain length (final value, no flag), one of
// the exceptional kinds.
[[gnu::always_inline]] inline bool isFastLiteral(uint32_t word) { return (word & FAST_LITERAL) != 0; }
[[gnu::always_inline]] inline bool isFastExceptional(uint32_t word) { return (word & FAST_EXCEPTIONAL) != 0; }
[[gnu::always_inline]] inline bool isFastLengthExtra(uint32_t word) { return (word & FAST_LENGTH_EXTRA) != 0; }
[[gnu::always_inline]] inline bool isFastEndOfBlock(uint32_t word) { return (word & FAST_END_OF_BLOCK) != 0; }
[[gnu::always_inline]] inline bool isFastExact(uint32_t word) { return (word & FAST_EXACT) != 0; }

// The bits a word's token takes.
[[gnu::always_inline]] inline uint32_t fastWordTaken(uint32_t word) {
    checkFast([&] { return (word & FAST_CLEAR_BITS) == 0; });
    return word & FAST_TAKEN_MASK;
}

// The byte of a literal's word: bit 31 falls away with the cast.
[[gnu::always_inline]] inline uint8_t fastWordLiteral(uint32_t word) {
    checkFast([&] { return isFastLiteral(word); });
    return static_cast<uint8_t>(word >> FAST_VALUE_SHIFT);
}

// The final length of a plain length's word.
[[gnu::always_inline]] inline uint32_t fastWordLength(uint32_t word) {
    checkFast([&] { return !isFastLiteral(word) && !isFastExceptional(word); });
    return word >> FAST_VALUE_SHIFT;
}

// The base plus the extra bits above the code, for a distance's word or a length's with extra
// bits to add, from the buffer before the word's bits are taken: bits 12 and 31 are clear in
// those, and bits 13-15 are above what is shifted, so the shifts need no masks.
template <typename Buffer> [[gnu::always_inline]] inline uint32_t fastWordValue(Buffer buffer, uint32_t word) {
    checkFast([&] { return (word & (FAST_LITERAL | FAST_END_OF_BLOCK | FAST_EXACT | FAST_CLEAR_BITS)) == 0; });
    const uint32_t held = static_cast<uint32_t>(buffer) & ((1u << (word & FAST_TAKEN_MASK)) - 1);
    return (word >> FAST_VALUE_SHIFT) + (held >> ((word >> FAST_CODE_LENGTH_SHIFT) & FAST_CODE_LENGTH_MASK));
}

// The index of the lookup after a literal or a plain length, from the buffer before the word's
// bits are taken: the word's bits 0-15 are the index's start and width. Extract: the caller is
// compiled for BMI1, whose bit-field extraction makes it in one step where the shift and the
// mask take two, and that step lies on the path from one token to the next.
template <bool Extract, typename Buffer>
[[gnu::always_inline]] inline uint32_t fastWordNextIndex(Buffer buffer, uint32_t word, Buffer mask) {
    constexpr uint32_t BUFFER_BITS = sizeof(Buffer) * 8;
    checkFast([&] {
        return (word & FAST_CLEAR_BITS) == 0 &&
               mask == (Buffer{1} << ((word >> FAST_CODE_LENGTH_SHIFT) & FAST_CODE_LENGTH_MASK)) - 1;
    });
    if constexpr (Extract) {
#if defined(__i386__) || defined(__x86_64__)
        Buffer index;
        const Buffer control = word;
        __asm__("bextr %2, %1, %0" : "=r"(index) : "r"(buffer), "r"(control));
        return static_cast<uint32_t>(index);
#endif
    }
    return static_cast<uint32_t>((buffer >> (word & (BUFFER_BITS - 1))) & mask);
}

// Takes a word's bits from a holder whose count is exact.
template <typename Bits> [[gnu::always_inline]] inline void takeFastWord(Bits &bits, uint32_t word) {
    const uint32_t n = fastWordTaken(word);
    bits.buffer >>= n;
    bits.count -= n;
}

// Takes a word's bits from a holder whose count is exact in its low byte only: the whole word
// is subtracted, as its bits above the low six never borrow into that byte, and the shift count
// is masked as the processor masks it, so neither needs a mask of its own.
template <typename Bits> [[gnu::always_inline]] inline void takeFastWordLowCount(Bits &bits, uint32_t word) {
    constexpr uint32_t BUFFER_BITS = sizeof(bits.buffer) * 8;
    checkFast([&] { return (word & FAST_CLEAR_BITS) == 0 && (word & FAST_TAKEN_MASK) < BUFFER_BITS; });
    bits.buffer >>= word & (BUFFER_BITS - 1);
    bits.count -= word;
}

// A word marked FAST_EXACT: the code resolved in the exact table of width bits, from the bits
// held, walking its links; its bits are taken. Null for a code without a symbol. Here and above
// the two steps of a take are written out: through a helper of their own, GCC allocated the
// fast loops' registers otherwise (the 32-bit inflate loop's code changed).
template <typename Bits>
[[gnu::always_inline]] inline const CodeEntry *resolveExactCode(const CodeTable *table, uint32_t width, Bits &bits) {
    const CodeEntry *entry = &table[bits.buffer & BIT_MASK[width]];
    while (entry->op > OP_LITERAL) {
        if (entry->op > OP_LINK_LAST) {
            return nullptr;
        }
        bits.buffer >>= entry->bits;
        bits.count -= entry->bits;
        entry = &entry->next[bits.buffer & BIT_MASK[entry->op - OP_LITERAL]];
    }
    bits.buffer >>= entry->bits;
    bits.count -= entry->bits;
    return entry;
}

// The length or distance of a leaf of the exact tables, its extra bits (op of them) taken.
template <typename Bits> [[gnu::always_inline]] inline uint32_t takeExactValue(Bits &bits, const CodeEntry &entry) {
    checkFast([&] { return entry.op < OP_END_OF_BLOCK; });
    const uint32_t n = entry.op;
    const uint32_t value = entry.value + (static_cast<uint32_t>(bits.buffer) & ((1u << n) - 1));
    bits.buffer >>= n;
    bits.count -= n;
    return value;
}

} // namespace qxungz
