// SPDX-License-Identifier: MIT
#include <cstring>

#include "inflate/fastDecode.h"
#include "platform/invariant.h"
#include "platform/processor.h"

namespace qxungz {

namespace {

// The bit buffer has the width of a register: 32-bit code never shifts register pairs.
using BitWord = uintptr_t;
constexpr uint32_t WORD_BITS = sizeof(BitWord) * 8;
// A refill leaves at least this many bits held.
constexpr uint32_t FULL_BITS = WORD_BITS - 8;
static_assert(WORD_BITS == 32 || WORD_BITS == 64);

// Bits a token may take: a literal/length code of the fast table and its extra bits, and the
// same for a distance; the exact tables' codes run to 15 bits.
constexpr uint32_t LONGEST_FAST_LENGTH = FAST_LITERAL_BITS + 5;
constexpr uint32_t LONGEST_FAST_DISTANCE = FAST_DISTANCE_BITS + 13;
constexpr uint32_t LONGEST_LENGTH = 15 + 5;
constexpr uint32_t LONGEST_DISTANCE = 15 + 13;
// A 64-bit refill covers a whole token; a 32-bit one covers the length, and another the
// distance code, with a third before the extra bits of a distance resolved in the exact table.
constexpr bool ONE_REFILL_PER_TOKEN = FULL_BITS >= LONGEST_LENGTH + LONGEST_DISTANCE;
static_assert(LONGEST_FAST_LENGTH <= LONGEST_LENGTH && FULL_BITS >= FAST_LITERAL_BITS);
static_assert(ONE_REFILL_PER_TOKEN || (FULL_BITS >= LONGEST_LENGTH && FULL_BITS >= LONGEST_FAST_DISTANCE &&
                                       FULL_BITS >= LONGEST_DISTANCE - 15));
// A refill counts whole bytes only, but the bytes at in fill the buffer to its top, so after it
// every bit of the buffer is true. The bits taken since the last refill before a distance (on
// 64-bit the length's too) and a distance from the fast table then leave the next word's bits
// in the buffer: that word is looked up before the next refill, which is off the path from one
// token to the next.
constexpr uint32_t BITS_BEFORE_DISTANCE = ONE_REFILL_PER_TOKEN ? LONGEST_LENGTH : 0;
static_assert(WORD_BITS >= BITS_BEFORE_DISTANCE + LONGEST_FAST_DISTANCE + FAST_LITERAL_BITS);
static_assert(ONE_REFILL_PER_TOKEN || FULL_BITS >= LONGEST_FAST_LENGTH + FAST_DISTANCE_BITS);
// Literals of the fast table taken after one refill: each is looked up with FAST_LITERAL_BITS
// held, and so is the word after them, before the refill too.
constexpr uint32_t LITERALS_PER_REFILL = (FULL_BITS - FAST_LITERAL_BITS) / FAST_LITERAL_BITS;
static_assert(LITERALS_PER_REFILL >= 1);
// Bytes of the input that the refills of one token may load.
static_assert(FAST_INPUT_MARGIN == (ONE_REFILL_PER_TOKEN ? sizeof(BitWord) : 3 * (sizeof(BitWord) - 1) + 1));
// The stores of a group of literals begun below the limit stay within the reach of a copy's.
static_assert(LITERALS_PER_REFILL <= 258 + FAST_COPY_OVERSTORE);

constexpr BitWord LITERAL_MASK = (BitWord{1} << FAST_LITERAL_BITS) - 1;
constexpr BitWord DISTANCE_MASK = (BitWord{1} << FAST_DISTANCE_BITS) - 1;

[[gnu::always_inline]] inline BitWord loadLittle(const uint8_t *bytes) {
    BitWord value;
    std::memcpy(&value, bytes, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof value == 8) {
        value = __builtin_bswap64(value);
    } else {
        value = __builtin_bswap32(value);
    }
#endif
    return value;
}

[[gnu::always_inline]] inline void copyWord(uint8_t *destination, const uint8_t *source) {
    uint64_t word;
    std::memcpy(&word, source, sizeof word);
    std::memcpy(destination, &word, sizeof word);
}

// The two ranges are at least 16 bytes apart. Copied straight, not through a local block: 32-bit
// builds would keep the block's store to the stack.
[[gnu::always_inline]] inline void copyBlock(uint8_t *destination, const uint8_t *source) {
    std::memcpy(destination, source, 16);
}

// A copy at least 16 bytes behind, in blocks of 16: one vector load and store each where the
// variant has them (always on x86-64, with SSE2 on 32-bit x86). Most copies are short, so two
// blocks are stored before any test. Stores up to 31 bytes past the end.
[[gnu::always_inline]] inline void copyDistant(uint8_t *destination, const uint8_t *source, uint32_t length) {
    checkFast([&] { return destination - source >= 16 && length >= 1; });
    uint8_t *const end = destination + length;
    copyBlock(destination, source);
    copyBlock(destination + 16, source + 16);
    destination += 32;
    source += 32;
    while (destination < end) {
        copyBlock(destination, source);
        destination += 16;
        source += 16;
    }
}

// In position-independent 32-bit x86 code a call through the PLT wants the GOT's address in ebx
// at the call, so the run time's memset called from the loop takes a register from it around
// the call; there the loop calls a function of its own, which makes that call.
#if defined(__i386__) && defined(__PIC__)
constexpr bool FILL_OUT_OF_LINE = true;
#else
constexpr bool FILL_OUT_OF_LINE = false;
#endif

[[maybe_unused, gnu::noinline]] void fillOutOfLine(uint8_t *destination, uint8_t value, uint32_t length) {
    std::memset(destination, value, length);
}

// What copyFar leaves after its first two words, out of line: the loop's setup would otherwise
// be paid by every copy.
[[gnu::noinline]] void copyFarRest(uint8_t *destination, const uint8_t *source, uint32_t length) {
    uint8_t *const end = destination + length;
    do {
        copyWord(destination, source);
        copyWord(destination + 8, source + 8);
        destination += 16;
        source += 16;
    } while (destination < end);
}

// A copy at least 8 bytes behind, in whole words: no word reads a byte that an earlier word of
// this copy wrote. Most copies are short, so two words are stored before any test. Stores up to
// 15 bytes past the end.
[[gnu::always_inline]] inline void copyFar(uint8_t *destination, const uint8_t *source, uint32_t length) {
    checkFast([&] { return destination - source >= 8 && length >= 1; });
    copyWord(destination, source);
    copyWord(destination + 8, source + 8);
    if (length > 16) {
        copyFarRest(destination + 16, source + 16, length - 16);
    }
}

// A source closer than 8 bytes repeats with its distance, so once a whole multiple of the
// distance of at least 8 bytes exists it is copied from that far back.
[[gnu::noinline]] void copyNear(uint8_t *destination, const uint8_t *source, uint32_t length, uint32_t distance) {
    checkFast([&] { return distance >= 2 && distance < 8 && length >= 3; });
    uint32_t period = distance;
    while (period < 8) {
        period += distance;
    }
    uint32_t head = period - distance;
    if (head > length) {
        head = length;
    }
    for (uint32_t i = 0; i < head; ++i) {
        destination[i] = source[i];
    }
    if (length > head) {
        copyFar(destination + head, source, length - head);
    }
}

// A copy within the flat window: the source is one range, at most FAST_HISTORY back. Stores up
// to FAST_COPY_OVERSTORE bytes past the end. Wide: the variant has 16-byte registers, so distant
// copies go in blocks; without them the blocks would cost four moves each.
template <bool Wide>
[[gnu::always_inline]] inline void copyMatch(uint8_t *destination, uint32_t length, uint32_t distance) {
    checkFast([&] { return length >= 3 && length <= 258 && distance >= 1 && distance <= FAST_HISTORY; });
    const uint8_t *const source = destination - distance;
    if (Wide && distance >= 16) {
        copyDistant(destination, source, length);
    } else if (distance >= 8) {
        copyFar(destination, source, length);
    } else if (distance == 1) {
        if constexpr (FILL_OUT_OF_LINE) {
            fillOutOfLine(destination, source[0], length);
        } else {
            std::memset(destination, source[0], length);
        }
    } else {
        copyNear(destination, source, length, distance);
    }
}

// Inside the loop only the low byte of count is kept exact: a word's whole value is taken from
// it, and the word's bits above its low six never borrow into that byte.
constexpr uint32_t EXACT_COUNT = 0xFF;

struct Loop {
    BitWord buffer;
    uint32_t count;
    const uint8_t *in;
    uint8_t *out;
};

// Where the loop may go: a token begins only while in is at most inLimit and out below
// outLimit; no load reaches inEnd.
struct Bounds {
    const uint8_t *inLimit;
    const uint8_t *inEnd;
    uint8_t *outLimit;
};

// The bits above count are zero or the true bits of the bytes at in, so OR-ing the reloaded
// bytes in keeps the buffer exact. With c bits held (c < WORD_BITS), (WORD_BITS - 1 - c) / 8
// whole bytes fit, which is (~c & (WORD_BITS - 1)) >> 3; taking them leaves FULL_BITS + c % 8
// bits held, which is c | FULL_BITS, as FULL_BITS has every bit from 3 to below WORD_BITS set
// and c's bits 3 and up are among them. Neither step waits for the other.
[[gnu::always_inline]] inline void refill(Loop &loop, const uint8_t *inEnd) {
    checkFast([&] { return (loop.count & EXACT_COUNT) < WORD_BITS && loop.in + sizeof(BitWord) <= inEnd; });
    (void)inEnd; // read by the check only
    loop.buffer |= loadLittle(loop.in) << (loop.count & (WORD_BITS - 1));
    loop.in += (~loop.count & (WORD_BITS - 1)) >> 3;
    loop.count |= FULL_BITS;
}

// A literal whose byte is stored: takes its bits and looks up the next word, then up to N more
// literals; leaves in word the word of the token after them. Every word is looked up with
// FAST_LITERAL_BITS held.
template <uint32_t N, bool Extract>
[[gnu::always_inline]] inline void moreLiterals(Loop &loop, const FastTables &tables, uint32_t &word, uint8_t *&out) {
    const uint32_t index = fastWordNextIndex<Extract>(loop.buffer, word, LITERAL_MASK);
    takeFastWordLowCount(loop, word);
    word = tables.literalWords[index];
    if constexpr (N != 0) {
        if (isFastLiteral(word)) {
            *out++ = fastWordLiteral(word);
            moreLiterals<N - 1, Extract>(loop, tables, word, out);
        }
    }
}

// Whether the next token may not begin. On 64-bit the two comparisons are joined without a
// short circuit: GCC still branches on each, but lays the loop out so that it runs about 1%
// faster than with the short circuit (measured on every file); a single test of the OR-ed
// distances' sign was slower than both. The 32-bit builds keep the short circuit.
[[gnu::always_inline]] inline bool atEdge(const uint8_t *in, const uint8_t *inLimit, const uint8_t *out,
                                          const uint8_t *outLimit) {
    if constexpr (WORD_BITS == 64) {
        return static_cast<int>(in > inLimit) | static_cast<int>(out >= outLimit);
    } else {
        return in > inLimit || out >= outLimit;
    }
}

// On 32-bit a run of literals is a loop of its own, in which the compiler keeps the input and
// output pointers in registers; in the token loop the 32-bit builds keep them on the stack. On
// 64-bit, where they stay in registers anyway, the token loop is faster as one loop.
constexpr bool LITERAL_RUNS_LOOP = WORD_BITS == 32;

// Groups of literals, the first of them in word, each followed by its refill, up to the token
// that is not a literal; true when a bound stops them.
template <bool Extract>
[[gnu::always_inline]] inline bool takeLiteralRun(Loop &loop, const FastTables &tables, uint32_t &word, uint8_t *&out,
                                                  const Bounds &bounds) {
    do {
        *out++ = fastWordLiteral(word);
        moreLiterals<LITERALS_PER_REFILL - 1, Extract>(loop, tables, word, out);
        if (atEdge(loop.in, bounds.inLimit, out, bounds.outLimit)) {
            return true;
        }
        refill(loop, bounds.inEnd);
    } while (isFastLiteral(word));
    return false;
}

// What a copy token ends with: the next token follows, or a bound was reached after it
// (FAST_AT_EDGE), or its distance is bad (FAST_BAD_DATA).
constexpr int32_t TOKEN_NEXT = -1;

// Places a copy whose codes are taken, and makes the next token's refill; Looked: the next
// token's word is already looked up.
template <bool Looked, bool Wide>
[[gnu::always_inline]] inline int32_t placeCopy(Loop &loop, uint8_t *&out, uint32_t &word, const FastTables &tables,
                                                const Bounds &bounds, uint32_t length, uint32_t distance) {
    uint8_t *const destination = out;
    out += length;
    if (atEdge(loop.in, bounds.inLimit, out, bounds.outLimit)) {
        copyMatch<Wide>(destination, length, distance);
        return FAST_AT_EDGE;
    }
    refill(loop, bounds.inEnd);
    if constexpr (!Looked) {
        word = tables.literalWords[loop.buffer & LITERAL_MASK];
    }
    copyMatch<Wide>(destination, length, distance);
    return TOKEN_NEXT;
}

// The distance of a copy whose length is taken, then the copy. FastLength: the length came from
// the fast table, so its code and extra bits took at most LONGEST_FAST_LENGTH bits.
// distanceIndex: the index of the distance's word, made before the length's bits were taken
// (FastLength only).
template <bool FastLength, bool Wide>
[[gnu::always_inline]] inline int32_t decodeCopy(Loop &loop, uint8_t *&out, uint32_t &word, const FastTables &tables,
                                                 const Bounds &bounds, uint32_t length, uint32_t distanceIndex) {
    // A length from the exact table may leave too few bits for the distance's index; one from
    // the fast table leaves it held, so the word is looked up before the refill, which leaves
    // the low bits as they are.
    if constexpr (!ONE_REFILL_PER_TOKEN && !FastLength) {
        refill(loop, bounds.inEnd);
    }
    if constexpr (!FastLength) {
        distanceIndex = static_cast<uint32_t>(loop.buffer & DISTANCE_MASK);
    }
    const uint32_t distanceWord = tables.distanceWords[distanceIndex];
    // Always, not only when a long distance might not fit: fewer instructions that way, but a
    // branch that mispredicts costs more.
    if constexpr (!ONE_REFILL_PER_TOKEN) {
        refill(loop, bounds.inEnd);
    }
    if (!isFastExact(distanceWord)) {
        const uint32_t distance = fastWordValue(loop.buffer, distanceWord);
        takeFastWordLowCount(loop, distanceWord);
        // The next word's bits are in the buffer, though not all of them counted: it is looked
        // up before the refill.
        word = tables.literalWords[loop.buffer & LITERAL_MASK];
        return placeCopy<true, Wide>(loop, out, word, tables, bounds, length, distance);
    }
    if (tables.distanceTable == nullptr) {
        return FAST_BAD_DATA; // a length in a block without distance codes
    }
    const CodeEntry *entry = resolveExactCode(tables.distanceTable, tables.distanceWidth, loop);
    if (entry == nullptr) {
        return FAST_BAD_DATA;
    }
    if constexpr (!ONE_REFILL_PER_TOKEN) {
        if ((loop.count & EXACT_COUNT) < entry->op) {
            refill(loop, bounds.inEnd);
        }
    }
    const uint32_t distance = takeExactValue(loop, *entry);
    return placeCopy<false, Wide>(loop, out, word, tables, bounds, length, distance);
}

// The loop itself, on locals only, so that the hot values stay in registers; both variants
// are compiled from it.
// Wide: the variant has 16-byte registers (x86-64 always, 32-bit x86 in the BMI2 variant).
// Extract: the variant has BMI1's bit-field extraction (the BMI2 variant).
template <bool Wide, bool Extract>
[[gnu::always_inline]] inline int32_t decodeTokens(Loop &state, const FastTables &tables, const Bounds bounds) {
    Loop loop = state;
    const uint8_t *const inLimit = bounds.inLimit;
    const uint8_t *const inEnd = bounds.inEnd;
    uint8_t *const outLimit = bounds.outLimit;
    uint8_t *out = loop.out;
    int32_t outcome = FAST_AT_EDGE;

    refill(loop, inEnd);
    // The word of the next token is loaded as soon as its bits are known, ahead of the work of
    // the token before it.
    uint32_t word = tables.literalWords[loop.buffer & LITERAL_MASK];
    for (;;) {
        // Each token starts on a refill made while in was at most inLimit.
        checkFast([&] {
            return (loop.count & EXACT_COUNT) >= FULL_BITS && loop.in < inLimit + sizeof(BitWord) && out < outLimit;
        });
        if (isFastLiteral(word)) {
            if constexpr (LITERAL_RUNS_LOOP) {
                if (takeLiteralRun<Extract>(loop, tables, word, out, bounds)) {
                    break;
                }
            } else {
                // The group written out here, not through takeLiteralRun: GCC lays the 64-bit
                // loop out 1.5% faster so (measured, the code otherwise the same).
                *out++ = fastWordLiteral(word);
                // The next word had its bits held, and a refill leaves held bits as they are, so
                // it stays good across the refill.
                moreLiterals<LITERALS_PER_REFILL - 1, Extract>(loop, tables, word, out);
                if (atEdge(loop.in, inLimit, out, outLimit)) {
                    break;
                }
                refill(loop, inEnd);
            }
        } else {
            uint32_t length;
            uint32_t distanceIndex;
            if (!isFastExceptional(word)) {
                length = fastWordLength(word);
                distanceIndex = fastWordNextIndex<Extract>(loop.buffer, word, DISTANCE_MASK);
                takeFastWordLowCount(loop, word);
            } else if (isFastLengthExtra(word)) {
                length = fastWordValue(loop.buffer, word);
                takeFastWordLowCount(loop, word);
                distanceIndex = static_cast<uint32_t>(loop.buffer & DISTANCE_MASK);
            } else if (isFastEndOfBlock(word)) {
                takeFastWordLowCount(loop, word);
                outcome = FAST_BLOCK_ENDED;
                break;
            } else {
                const CodeEntry *entry = resolveExactCode(tables.literalTable, tables.literalWidth, loop);
                if (entry == nullptr) {
                    outcome = FAST_BAD_DATA; // a code without a symbol
                    break;
                }
                if (entry->op == OP_END_OF_BLOCK) {
                    outcome = FAST_BLOCK_ENDED;
                    break;
                }
                if (entry->op == OP_LITERAL) {
                    *out++ = static_cast<uint8_t>(entry->value);
                    if (atEdge(loop.in, inLimit, out, outLimit)) {
                        break;
                    }
                    refill(loop, inEnd);
                    word = tables.literalWords[loop.buffer & LITERAL_MASK];
                    continue;
                }
                length = takeExactValue(loop, *entry);
                const int32_t next = decodeCopy<false, Wide>(loop, out, word, tables, bounds, length, 0);
                if (next != TOKEN_NEXT) {
                    outcome = next;
                    break;
                }
                continue;
            }
            const int32_t next = decodeCopy<true, Wide>(loop, out, word, tables, bounds, length, distanceIndex);
            if (next != TOKEN_NEXT) {
                outcome = next;
                break;
            }
        }
    }

    loop.out = out;
    loop.count &= EXACT_COUNT;
    state = loop;
    return outcome;
}

// Both loops start on a cache line, so that a change to code elsewhere in the library does not
// move their branches against the lines and the decoder's speed with them.
[[gnu::noinline, gnu::aligned(64)]] int32_t decodeTokensBaseline(Loop &loop, const FastTables &tables,
                                                                 const Bounds bounds) {
    return decodeTokens<HAS_16_BYTE_REGISTERS, false>(loop, tables, bounds);
}

#if defined(__i386__) || defined(__x86_64__)
// The same loop with shifts and masks that leave the flags alone (shrx, bzhi) and BMI1's
// bit-field extraction (bextr, written out, as the loop's helpers carry no target of their own).
// SSE2 and BMI1 come with every processor that has BMI2, and are asked for too; on x86-64 SSE2
// is always there.
[[gnu::target("bmi2,sse2"), gnu::noinline, gnu::aligned(64)]] int32_t
decodeTokensBmi2(Loop &loop, const FastTables &tables, const Bounds bounds) {
    return decodeTokens<true, true>(loop, tables, bounds);
}
constexpr bool BMI2_COMPILED = true;
#else
constexpr bool BMI2_COMPILED = false;
#endif

// The loop this call runs: the test build's choice where it names one this processor can run.
int32_t chosenLoop() {
    const int32_t choice = fastLoopChoice();
    const bool bmi2 = BMI2_COMPILED && processorHas(PROCESSOR_BMI2);
    if (choice == FAST_LOOP_AUTOMATIC || (choice == FAST_LOOP_BMI2 && !bmi2)) {
        return bmi2 ? FAST_LOOP_BMI2 : FAST_LOOP_BASELINE;
    }
    return choice;
}

} // namespace

bool fastLoopAvailable(int32_t choice) {
    return choice == FAST_LOOP_OFF || choice == FAST_LOOP_BASELINE ||
           (choice == FAST_LOOP_BMI2 && BMI2_COMPILED && processorHas(PROCESSOR_BMI2));
}

int32_t fastDecodeCodes(FastSpan &span, BitReader &bits, const FastTables &tables) {
    const uint32_t inputLength = span.length;
    const uint32_t startPos = span.position;
    const int32_t loopChoice = chosenLoop();
    if (loopChoice == FAST_LOOP_OFF || !tables.usable || startPos >= inputLength ||
        inputLength - startPos < FAST_INPUT_MARGIN || span.fill >= FAST_WINDOW_LIMIT) {
        return FAST_AT_EDGE;
    }
    const uint8_t *const start = span.input + startPos;
    uint8_t *const window = span.window;
    const Bounds bounds{span.input + inputLength - FAST_INPUT_MARGIN, span.input + inputLength,
                        window + FAST_WINDOW_LIMIT};
    Loop loop{bits.bitBuffer, bits.bitCount, start, window + span.fill};
    checkInvariant(loop.count <= 32 && (loop.count == 32 || (loop.buffer >> loop.count) == 0));

    int32_t outcome;
#if defined(__i386__) || defined(__x86_64__)
    if (loopChoice == FAST_LOOP_BMI2) {
        outcome = decodeTokensBmi2(loop, tables, bounds);
    } else {
        outcome = decodeTokensBaseline(loop, tables, bounds);
    }
#else
    outcome = decodeTokensBaseline(loop, tables, bounds);
#endif

    checkInvariant(loop.in <= bounds.inEnd && loop.out <= window + FAST_WINDOW_REACH);
    handBackUnused(span.position, bits, loop.buffer, loop.count, static_cast<uint32_t>(loop.in - start));
    checkInvariant(bits.bitCount <= 32);
    span.fill = static_cast<uint32_t>(loop.out - window);
    return outcome;
}

} // namespace qxungz
