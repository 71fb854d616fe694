// SPDX-License-Identifier: MIT
#include "parallel/decodePiece.h"

#include <cstring>

#include "entry/decoderState.h"
#include "inflate/bitReader.h"
#include "inflate/blockStatus.h"
#include "inflate/blockTables.h"
#include "inflate/fastDecode.h"
#include "inflate/fastWord.h"
#include "output/crc32.h"
#include "parallel/bitStream.h"
#include "parallel/copySymbols.h"
#include "parallel/decodeSymbols.h"
#include "parallel/readDynamicHeader.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

constexpr uint64_t LITERAL_MASK = (uint64_t{1} << FAST_LITERAL_BITS) - 1;
constexpr uint64_t DISTANCE_MASK = (uint64_t{1} << FAST_DISTANCE_BITS) - 1;

// The tables of one Huffman block: the exact ones owned, the fast ones made with them.
struct HuffmanTables {
    BlockTables exact;
    FastTables fast;
};

int32_t buildFixed(HuffmanTables &tables) { return buildFixedTables(tables.exact, tables.fast); }

int32_t buildDynamic(BitStream &bits, HuffmanTables &tables) {
    DynamicLengths header;
    const int32_t read = readDynamicHeader(bits, header);
    if (read != STATUS_OK) {
        return read;
    }
    return buildDynamicTables(tables.exact, tables.fast, header.lengths, header.literalCount, header.distanceCount);
}

constexpr int32_t TOKENS_BLOCK_END = 0;
constexpr int32_t TOKENS_LIMIT = 1;
constexpr int32_t TOKENS_NO_MARKERS = 2; // the last HISTORY_SIZE symbols are all bytes
constexpr int32_t TOKENS_BAD = 3;
constexpr int32_t TOKENS_CANCELLED = 4; // the cancel word was set
// Output between two looks at the cancel word inside a block.
constexpr uint64_t CANCEL_STEP = uint64_t{1} << 18;

[[gnu::always_inline]] inline void copyBytes(uint8_t *destination, uint32_t length, uint32_t distance) {
    const uint8_t *source = destination - distance;
    uint8_t *const end = destination + length;
    if (distance >= 16) {
        do {
            std::memcpy(destination, source, 16);
            destination += 16;
            source += 16;
        } while (destination < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(destination, source, 8);
            destination += 8;
            source += 8;
        } while (destination < end);
    } else if (distance == 1) {
        std::memset(destination, *source, length);
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            destination[i] = source[i];
        }
    }
}

constexpr uint64_t MARKER_BITS = 0xFF00FF00FF00FF00u;

// The index past the last marker among symbols from..to, scanning back from to; from if none.
uint64_t pastLastMarker(const uint16_t *symbols, uint64_t from, uint64_t to) {
    uint64_t i = to;
    while (i - from >= 16) {
        uint64_t words[4];
        std::memcpy(words, symbols + i - 16, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & MARKER_BITS) != 0) {
            break;
        }
        i -= 16;
    }
    for (; i > from; --i) {
        if (symbols[i - 1] >= MARKER_BASE) {
            return i;
        }
    }
    return from;
}

// The shortest output between two looks for the last marker.
constexpr uint64_t MARKER_LOOK_STEP = 16384;

// Whether the last HISTORY_SIZE of the symbols before at may hold a marker: so until the look
// due at lookAt, then as that look finds. Copies do not track whether they bring one, which
// would cost more than the occasional look back: when one is found, the next look is due once
// HISTORY_SIZE symbols follow it, and no sooner than the step.
bool markersLeft(const uint16_t *symbols, uint64_t at, uint64_t &lookAt) {
    if (at < lookAt) {
        return true;
    }
    const uint64_t past = pastLastMarker(symbols, at - HISTORY_SIZE, at);
    if (at - past >= HISTORY_SIZE) {
        return false;
    }
    const uint64_t due = past + HISTORY_SIZE;
    lookAt = due > at + MARKER_LOOK_STEP ? due : at + MARKER_LOOK_STEP;
    return true;
}

// Literals taken after one refill: each takes at most FAST_LITERAL_BITS, and so does the word
// looked up after them.
constexpr uint32_t LITERALS_PER_REFILL = (STREAM_FULL_BITS - FAST_LITERAL_BITS) / FAST_LITERAL_BITS;
// The bits of a length and a distance resolved in the exact tables, codes and extra bits: a
// refill holds them, and the distance's alone when the length came after literals.
constexpr uint32_t LONGEST_LENGTH_BITS = 15 + 5;
constexpr uint32_t LONGEST_DISTANCE_BITS = 15 + 13;
static_assert(STREAM_FULL_BITS >= LONGEST_LENGTH_BITS + LONGEST_DISTANCE_BITS);
// Every distance reaches into the history before the output.
static_assert(HISTORY_SIZE >= FAST_HISTORY);

// Decodes the codes of one block into out from index position on, until the end-of-block code,
// or once position reaches limit. With 16-bit symbols it also stops once the last HISTORY_SIZE
// hold no marker, looked for from index lookAt on.
template <typename Symbol>
int32_t decodeTokens(BitStream &stream, const FastTables &fast, Symbol *out, uint64_t &position, uint64_t limit,
                     uint64_t &lookAt) {
    constexpr bool MARKED = sizeof(Symbol) == 2;
    BitStream bits = stream;
    Symbol *cursor = out + position;
    Symbol *const end = out + limit;
    int32_t status;
    refillStream(bits);
    // The next token's word is looked up as soon as its bits are held.
    uint32_t word = fast.literalWords[bits.buffer & LITERAL_MASK];
    // One test a token for both the limit and, with symbols, the next look for markers.
    const auto nextStop = [&] { return MARKED && out + lookAt < end ? out + lookAt : end; };
    Symbol *stop = nextStop();
    for (;;) {
        if (cursor >= stop) [[unlikely]] {
            // The limit first: output in bytes has room only for what the symbols left of the bound.
            if (cursor >= end) {
                status = TOKENS_LIMIT;
                break;
            }
            if constexpr (MARKED) {
                if (!markersLeft(out, static_cast<uint64_t>(cursor - out), lookAt)) {
                    status = TOKENS_NO_MARKERS;
                    break;
                }
                stop = nextStop();
            }
        }
        if (isFastLiteral(word)) {
            // Below the limit at the first: the rest of the group stores past it.
            *cursor++ = fastWordLiteral(word);
            takeFastWord(bits, word);
            word = fast.literalWords[bits.buffer & LITERAL_MASK];
            for (uint32_t more = 1; more < LITERALS_PER_REFILL && isFastLiteral(word); ++more) {
                *cursor++ = fastWordLiteral(word);
                takeFastWord(bits, word);
                word = fast.literalWords[bits.buffer & LITERAL_MASK];
            }
            // The next word's bits are held, and a refill keeps held bits as they are.
            refillStream(bits);
            continue;
        }
        uint32_t length;
        if (!isFastExceptional(word)) {
            length = fastWordLength(word);
            takeFastWord(bits, word);
        } else if (isFastEndOfBlock(word)) {
            takeFastWord(bits, word);
            status = TOKENS_BLOCK_END;
            break;
        } else if (isFastExact(word)) {
            const CodeEntry *entry = resolveExactCode(fast.literalTable, fast.literalWidth, bits);
            if (entry == nullptr) {
                status = TOKENS_BAD;
                break;
            }
            if (entry->op == OP_LITERAL) {
                *cursor++ = static_cast<Symbol>(entry->value);
                refillStream(bits);
                word = fast.literalWords[bits.buffer & LITERAL_MASK];
                continue;
            }
            if (entry->op == OP_END_OF_BLOCK) {
                status = TOKENS_BLOCK_END;
                break;
            }
            length = takeExactValue(bits, *entry);
        } else {
            length = fastWordValue(bits.buffer, word);
            takeFastWord(bits, word);
        }
        // After literals the length may have come with fewer bits held than a whole token needs.
        if (bits.count < LONGEST_DISTANCE_BITS) {
            refillStream(bits);
        }
        const uint32_t distanceWord = fast.distanceWords[bits.buffer & DISTANCE_MASK];
        uint32_t distance;
        if (!isFastExact(distanceWord)) {
            distance = fastWordValue(bits.buffer, distanceWord);
            takeFastWord(bits, distanceWord);
        } else {
            if (fast.distanceTable == nullptr) {
                status = TOKENS_BAD; // a length in a block without distance codes
                break;
            }
            const CodeEntry *entry = resolveExactCode(fast.distanceTable, fast.distanceWidth, bits);
            if (entry == nullptr) {
                status = TOKENS_BAD;
                break;
            }
            distance = takeExactValue(bits, *entry);
        }
        refillStream(bits);
        word = fast.literalWords[bits.buffer & LITERAL_MASK];
        if constexpr (MARKED) {
            if (distance >= 8) {
                copyFarSymbols(cursor, cursor - distance, length);
            } else {
                copyNearSymbols(cursor, cursor - distance, length, distance);
            }
        } else {
            copyBytes(cursor, length, distance);
        }
        cursor += length;
    }
    stream = bits;
    position = static_cast<uint64_t>(cursor - out);
    return status;
}

struct Decoder {
    const PieceRequest &request;
    const PieceBuffers &buffers;
    uint16_t *symbols;
    uint8_t *bytes; // the byte output's history, where bytes are decoded
    BitStream bits;
    bool inBytes;
    uint64_t symbolEnd; // index in symbols past the output
    uint64_t byteEnd;   // index in bytes past the output
    uint64_t lookAt;    // index in symbols where the next look for markers is due
    HuffmanTables tables;
    HuffmanTables fixed;
    bool fixedBuilt;
};

uint64_t outputSize(const Decoder &decoder) {
    return decoder.symbolEnd - HISTORY_SIZE + decoder.byteEnd - HISTORY_SIZE;
}

// The last HISTORY_SIZE symbols hold bytes only: they become the history of the byte output,
// right after the symbols.
void switchToBytes(Decoder &decoder) {
    const uint16_t *from = decoder.symbols + decoder.symbolEnd - HISTORY_SIZE;
    decoder.bytes = reinterpret_cast<uint8_t *>(decoder.symbols + decoder.symbolEnd);
    for (uint32_t i = 0; i < HISTORY_SIZE; ++i) {
        decoder.bytes[i] = static_cast<uint8_t>(from[i]);
    }
    decoder.inBytes = true;
}

// Index limits of the output in the current form.
uint64_t limitOf(const Decoder &decoder) {
    const uint64_t bound = decoder.buffers.bound;
    return decoder.inBytes ? HISTORY_SIZE + bound - (decoder.symbolEnd - HISTORY_SIZE) : HISTORY_SIZE + bound;
}

// Output the fast loop is given at once: it stops after the token that reaches it.
constexpr uint64_t FAST_STRETCH = FAST_WINDOW_LIMIT;
// What the fast loop may write past that: it keeps its stores within its window's slack.
constexpr uint64_t FAST_OVERRUN = WINDOW_SLACK;
static_assert(FAST_STRETCH == WINDOW_SIZE, "the fast loop stops after the token that reaches a window");
static_assert(FAST_STRETCH + FAST_OVERRUN >= FAST_WINDOW_REACH, "the fast loop stores within the room it is given");
// Input bytes left, at least, for the fast loop to be worth its call.
constexpr uint64_t FAST_INPUT_ROOM = 64;

// The byte output by the inflate engine's fast loop, a window's worth at a time straight into
// the piece's buffer, and by the loop above where that one stops short: near the end of the
// input, near the bound, or on a code its tables leave to the exact ones.
int32_t decodeBytes(BitStream &bits, const FastTables &tables, uint8_t *out, uint64_t &position, uint64_t limit) {
    for (;;) {
        // A stretch ends after the token that reaches it, up to a copy past it: where the limit
        // was less than a copy beyond the stretch, the position is past it now, and the room to
        // the limit is none, not a wrapped difference.
        if (position >= limit) {
            return TOKENS_LIMIT;
        }
        // The bytes left are counted from the next byte to load, which never passes the end, and
        // the position is below it: the fast loop's input lies within the input.
        if (limit - position > FAST_STRETCH + FAST_OVERRUN && streamBytesLeft(bits) > FAST_INPUT_ROOM) {
            const uint64_t at = streamPosition(bits);
            const uint64_t firstByte = at / 8;
            const uint32_t skipped = static_cast<uint32_t>(at & 7);
            const uint64_t available = bits.size - firstByte;
            FastSpan span{bits.data + firstByte,
                          available > (uint64_t{1} << 30) ? uint32_t{1} << 30 : static_cast<uint32_t>(available), 0,
                          out + position, 0};
            BitReader reader{0, 0};
            if (skipped != 0) {
                reader = BitReader{static_cast<uint32_t>(bits.data[firstByte] >> skipped), 8 - skipped};
                span.position = 1;
            }
            const int32_t outcome = fastDecodeCodes(span, reader, tables);
            const uint32_t fill = span.fill;
            position += fill;
            seekStream(bits, (firstByte + span.position) * 8 - reader.bitCount);
            if (outcome == FAST_BLOCK_ENDED) {
                return TOKENS_BLOCK_END;
            }
            if (outcome == FAST_BAD_DATA) {
                return TOKENS_BAD;
            }
            if (fill != 0) {
                continue;
            }
        }
        // A stretch with the loop above, then the fast loop again if it can.
        uint64_t unused = 0;
        const uint64_t stretch = limit - position > FAST_STRETCH ? position + FAST_STRETCH : limit;
        const int32_t status = decodeTokens(bits, tables, out, position, stretch, unused);
        if (status != TOKENS_LIMIT || stretch == limit) {
            return status;
        }
    }
}

// The fast symbol loop's stores past its stop stay within the room behind the bound.
static_assert(PIECE_SLACK >= 258 + 15 + LITERALS_PER_REFILL);

// The symbol output by the fast symbol loop up to each look for markers, and by the loop above
// where the input's end is near.
int32_t decodeSymbols(BitStream &bits, const FastTables &tables, uint16_t *out, uint64_t &position, uint64_t limit,
                      uint64_t &lookAt) {
    for (;;) {
        if (position >= limit) {
            return TOKENS_LIMIT;
        }
        if (!markersLeft(out, position, lookAt)) {
            return TOKENS_NO_MARKERS;
        }
        if (streamBytesLeft(bits) < SYMBOLS_INPUT_MARGIN) {
            return decodeTokens(bits, tables, out, position, limit, lookAt);
        }
        const int32_t outcome = decodeSymbolsFast(bits, tables, out, position, lookAt < limit ? lookAt : limit);
        if (outcome == SYMBOLS_BLOCK_ENDED) {
            return TOKENS_BLOCK_END;
        }
        if (outcome == SYMBOLS_BAD) {
            return TOKENS_BAD;
        }
    }
}

// Decodes codes until the block ends or the bound is met.
int32_t runCodes(Decoder &decoder, const FastTables &tables) {
    for (;;) {
        // In steps, so that a cancelled piece stops soon inside a block too: a guess from a false
        // start may decode noise for all of its bound in one block.
        const uint64_t limit = limitOf(decoder);
        const uint64_t position = decoder.inBytes ? decoder.byteEnd : decoder.symbolEnd;
        const uint64_t room = position < limit ? limit - position : 0;
        const uint64_t step = room > 2 * CANCEL_STEP ? position + CANCEL_STEP : limit;
        int32_t status;
        if (decoder.inBytes) {
            status = decodeBytes(decoder.bits, tables, decoder.bytes, decoder.byteEnd, step);
        } else {
            status = decodeSymbols(decoder.bits, tables, decoder.symbols, decoder.symbolEnd, step, decoder.lookAt);
            if (status == TOKENS_NO_MARKERS) {
                switchToBytes(decoder);
                continue;
            }
        }
        if (status == TOKENS_LIMIT && step != limit) {
            const std::atomic<uint32_t> *cancel = decoder.request.cancel;
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0) {
                return TOKENS_CANCELLED;
            }
            continue;
        }
        return status;
    }
}

// Copies count bytes of a stored block from the input at byte offset from.
void copyStored(Decoder &decoder, uint64_t from, uint32_t count) {
    const uint8_t *source = decoder.request.data + from;
    if (decoder.inBytes) {
        std::memcpy(decoder.bytes + decoder.byteEnd, source, count);
        decoder.byteEnd += count;
        return;
    }
    uint16_t *to = decoder.symbols + decoder.symbolEnd;
    for (uint32_t i = 0; i < count; ++i) {
        to[i] = source[i];
    }
    decoder.symbolEnd += count;
}

int32_t pieceEnd(PieceResult &result, int32_t end) {
    result.end = end;
    return end;
}

// A stored block's bytes from byte offset at on; stops at the bound with a resume point.
int32_t copyStoredBlock(Decoder &decoder, PieceResult &result, uint64_t at, uint32_t left, bool lastBlock) {
    if (at + left > decoder.request.size) {
        return pieceEnd(result, PIECE_FAILED);
    }
    const uint64_t produced = outputSize(decoder);
    const uint64_t room = produced < decoder.buffers.bound ? decoder.buffers.bound - produced : 0;
    const uint32_t now = room < left ? static_cast<uint32_t>(room) : left;
    copyStored(decoder, at, now);
    if (!decoder.inBytes && !markersLeft(decoder.symbols, decoder.symbolEnd, decoder.lookAt)) {
        switchToBytes(decoder);
    }
    if (now < left) {
        result.resume =
            ResumePoint{(at + now) * 8, 0, left - now, RESUME_IN_STORED, lastBlock ? uint8_t{1} : uint8_t{0}};
        return pieceEnd(result, PIECE_FULL);
    }
    seekStream(decoder.bits, (at + left) * 8);
    return STATUS_OK;
}

// Reads a block header at the current bit: its tables into decoder.tables, or a stored block's
// length. Returns PIECE_FAILED for data the sequential decoder refuses.
int32_t readBlockHeader(Decoder &decoder, uint32_t &type, uint32_t &lastBlock, uint32_t &storedLength) {
    BitStream &bits = decoder.bits;
    lastBlock = takeStream(bits, 1);
    type = takeStream(bits, 2);
    if (type == 0) {
        if (bits.count < 8) {
            refillStream(bits);
        }
        dropStream(bits, static_cast<uint32_t>((8 - (streamPosition(bits) & 7)) & 7));
        const uint32_t length = takeStream(bits, 16);
        const uint32_t complement = takeStream(bits, 16);
        if ((length ^ 0xFFFF) != complement) {
            return PIECE_FAILED;
        }
        storedLength = length;
        return STATUS_OK;
    }
    if (type == 1) {
        if (!decoder.fixedBuilt) {
            if (buildFixed(decoder.fixed) != STATUS_OK) {
                return PIECE_FAILED;
            }
            decoder.fixedBuilt = true;
        }
        return STATUS_OK;
    }
    if (type == 2) {
        releaseBlockTables(decoder.tables.exact);
        return buildDynamic(bits, decoder.tables) == STATUS_OK ? STATUS_OK : PIECE_FAILED;
    }
    return PIECE_FAILED;
}

bool findableBlock(BitStream &bits) {
    if (bits.count < 3) {
        refillStream(bits);
    }
    const uint32_t header = peekStream(bits, 3);
    return header == 0 || header == 4;
}

int32_t runBlocks(Decoder &decoder, PieceResult &result) {
    const PieceRequest &request = decoder.request;
    BitStream &bits = decoder.bits;
    const ResumePoint &start = request.start;
    bool resuming = start.where != RESUME_AT_BLOCK;
    if (start.where == RESUME_IN_STORED) {
        const int32_t copied = copyStoredBlock(decoder, result, start.bit / 8, start.storedLeft, start.lastBlock != 0);
        if (copied != STATUS_OK) {
            return copied;
        }
        if (start.lastBlock != 0) {
            result.endBit = streamPosition(bits);
            return pieceEnd(result, PIECE_MEMBER_END);
        }
        resuming = false;
    }
    for (;;) {
        uint64_t blockBit = streamPosition(bits);
        result.endBit = blockBit; // where a failure lies, at the least
        if (resuming) {
            blockBit = start.blockBit;
            if (request.blockHeader != nullptr) {
                bits = openStream(request.blockHeader, request.blockHeaderSize, blockBit & 7);
            } else {
                seekStream(bits, blockBit);
            }
        } else {
            // A guess can only start at a block that is not final and not fixed: through the
            // others the piece goes on.
            if (blockBit >= request.stopBit && findableBlock(bits)) {
                result.endBit = blockBit;
                return pieceEnd(result, PIECE_AT_BOUNDARY);
            }
            if (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed) != 0) {
                return pieceEnd(result, PIECE_CANCELLED);
            }
            if (outputSize(decoder) >= decoder.buffers.bound) {
                result.resume = ResumePoint{blockBit, blockBit, 0, RESUME_AT_BLOCK, 0};
                return pieceEnd(result, PIECE_FULL);
            }
        }
        const bool headerHere = !resuming;
        uint32_t type = 0;
        uint32_t lastBlock = 0;
        uint32_t storedLength = 0;
        if (readBlockHeader(decoder, type, lastBlock, storedLength) != STATUS_OK || streamOverran(bits)) {
            return pieceEnd(result, PIECE_FAILED);
        }
        if (headerHere && type != 1) { // once a block: a fixed block's entry depends on the bits held before it
            result.lastStarts[1] = result.lastStarts[0];
            result.lastStarts[0] =
                BlockMark{blockBit, decoder.symbolEnd - HISTORY_SIZE, decoder.byteEnd - HISTORY_SIZE};
        }
        if (type == 0) {
            const int32_t copied =
                copyStoredBlock(decoder, result, streamPosition(bits) / 8, storedLength, lastBlock != 0);
            if (copied != STATUS_OK) {
                return copied;
            }
        } else {
            if (resuming) {
                bits = openStream(request.data, request.size, start.bit);
                resuming = false;
            }
            const FastTables &tables = type == 1 ? decoder.fixed.fast : decoder.tables.fast;
            const int32_t status = runCodes(decoder, tables);
            if (status == TOKENS_BAD || streamOverran(bits)) {
                return pieceEnd(result, PIECE_FAILED);
            }
            if (status == TOKENS_CANCELLED) {
                return pieceEnd(result, PIECE_CANCELLED);
            }
            if (status == TOKENS_LIMIT) {
                result.resume = ResumePoint{streamPosition(bits), blockBit, 0, RESUME_IN_CODES, 0};
                return pieceEnd(result, PIECE_FULL);
            }
        }
        if (lastBlock != 0) {
            result.endBit = streamPosition(bits);
            return pieceEnd(result, PIECE_MEMBER_END);
        }
    }
}

} // namespace

void decodePiece(const PieceRequest &request, const PieceBuffers &buffers, PieceResult &result) {
    Decoder decoder{request,
                    buffers,
                    pieceSymbols(buffers),
                    buffers.memory,
                    openStream(request.data, request.size, request.start.bit),
                    request.history != nullptr,
                    HISTORY_SIZE,
                    HISTORY_SIZE,
                    2 * HISTORY_SIZE, // the history's markers fill the first HISTORY_SIZE
                    HuffmanTables{},
                    HuffmanTables{},
                    false};
    if (request.history != nullptr) {
        std::memcpy(decoder.bytes, request.history, HISTORY_SIZE);
    } else {
        for (uint32_t i = 0; i < HISTORY_SIZE; ++i) {
            decoder.symbols[i] = static_cast<uint16_t>(MARKER_BASE + i);
        }
    }
    result = PieceResult{};
    result.lastStarts[0].bit = NO_LAST_START;
    result.lastStarts[1].bit = NO_LAST_START;
    runBlocks(decoder, result);
    releaseBlockTables(decoder.tables.exact);
    if (decoder.fixedBuilt) {
        releaseBlockTables(decoder.fixed.exact);
    }
    result.symbolCount = decoder.symbolEnd - HISTORY_SIZE;
    result.byteCount = decoder.byteEnd - HISTORY_SIZE;
    result.byteStart = static_cast<uint64_t>(decoder.bytes - buffers.memory);
}

namespace {

// Symbols from..from + count through the table into bytes in place. The bytes go below the
// symbols still to be read: eight symbols are loaded before their eight bytes are stored, over
// the first half of them. Each symbol loaded on its own goes straight into its table index:
// taking four from a word costs a shift and a mask each, and the loop is bound by those.
void resolveThrough(const uint8_t *table, uint16_t *symbols, uint64_t from, uint64_t count) {
    uint8_t *bytes = reinterpret_cast<uint8_t *>(symbols);
    uint64_t i = from;
    const uint64_t end = from + count;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 8 <= end; i += 8) {
        const uint16_t *eight = symbols + i;
        const uint64_t word = uint64_t{table[eight[0]]} | uint64_t{table[eight[1]]} << 8 |
                              uint64_t{table[eight[2]]} << 16 | uint64_t{table[eight[3]]} << 24 |
                              uint64_t{table[eight[4]]} << 32 | uint64_t{table[eight[5]]} << 40 |
                              uint64_t{table[eight[6]]} << 48 | uint64_t{table[eight[7]]} << 56;
        std::memcpy(bytes + i, &word, 8);
    }
#endif
    for (; i < end; ++i) {
        bytes[i] = table[symbols[i]];
    }
}

void resolveByBranch(const uint8_t *history, uint16_t *symbols, uint64_t from, uint64_t count) {
    uint8_t *bytes = reinterpret_cast<uint8_t *>(symbols);
    for (uint64_t i = from; i < from + count; ++i) {
        bytes[i] = resolvedByte(symbols[i], history);
    }
}

// Symbols resolved, then checksummed, a block at a time: the block's bytes are still in the
// cache for the CRC, which would otherwise read the whole piece from memory again.
constexpr uint64_t RESOLVE_BLOCK = 32768;

} // namespace

uint32_t resolveMarkers(uint16_t *symbols, uint64_t count, const uint8_t *history) {
    // Every symbol through one table, bytes and markers alike: a fifth of the symbols or so are
    // markers, spread over most groups of them, so a branch on their presence mispredicts.
    auto *table = static_cast<uint8_t *>(heapAllocate(MARKER_BASE + HISTORY_SIZE));
    if (table != nullptr) {
        for (uint32_t i = 0; i < MARKER_BASE; ++i) {
            table[i] = static_cast<uint8_t>(i);
        }
        std::memcpy(table + MARKER_BASE, history, HISTORY_SIZE);
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(symbols);
    uint32_t crc = 0;
    updateCrc(crc, nullptr, 0);
    uint32_t value = 0; // the CRC of no bytes
    for (uint64_t from = 0; from < count; from += RESOLVE_BLOCK) {
        const uint64_t step = count - from < RESOLVE_BLOCK ? count - from : RESOLVE_BLOCK;
        if (table != nullptr) {
            resolveThrough(table, symbols, from, step);
        } else {
            resolveByBranch(history, symbols, from, step);
        }
        value = updateCrc(crc, bytes + from, static_cast<uint32_t>(step));
    }
    heapRelease(table);
    return value;
}

} // namespace qxungz
