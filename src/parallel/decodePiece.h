// SPDX-License-Identifier: MIT
// Decodes DEFLATE blocks from any bit of an input held in memory, with or without the 32 KiB of
// output that precede that bit. Without them, the output is 16-bit symbols: bytes below 256 and
// markers that name a byte of the unknown history; copies of markers stay markers. Once the last
// 32 KiB decoded hold no marker, decoding goes on in bytes.
#pragma once

#include <atomic>
#include <cstdint>

namespace qxungz {

constexpr uint32_t HISTORY_SIZE = 32768;
// Symbol MARKER_BASE + k stands for byte k of the history (0 is the oldest).
constexpr uint32_t MARKER_BASE = 256;
// Room behind the bound: the longest copy begun below it, and what wide copies store past their end.
constexpr uint32_t PIECE_SLACK = 258 + 64;

// How a piece ended.
constexpr int32_t PIECE_AT_BOUNDARY =
    0; // a block that is neither final nor fixed starts at endBit, at or past the stop bit
constexpr int32_t PIECE_MEMBER_END = 1; // the final block ends at endBit
constexpr int32_t PIECE_FULL = 2;       // the output reached the bound; decoding goes on from resume
constexpr int32_t PIECE_FAILED = 3;     // data that do not decode, or the input ended
constexpr int32_t PIECE_CANCELLED = 4;

constexpr uint8_t RESUME_AT_BLOCK = 0;  // bit is a block header
constexpr uint8_t RESUME_IN_CODES = 1;  // inside the Huffman block whose header is at blockBit
constexpr uint8_t RESUME_IN_STORED = 2; // storedLeft bytes of a stored block at bit, whose final flag is lastBlock

struct ResumePoint {
    uint64_t bit;
    uint64_t blockBit;
    uint32_t storedLeft;
    uint8_t where;
    uint8_t lastBlock;
};

// pieceMemorySize(bound) bytes for a piece's output. Without the history, the symbols come first
// (16-bit, from the start of memory: the history's markers, then the output), and the bytes
// follow them once decoding switches to bytes; with it, the bytes start at the start. The bytes
// are a history and then output, from byteStart (PieceResult) on. One block, so that pieces of
// either kind use the same pages.
struct PieceBuffers {
    uint8_t *memory;
    uint64_t bound;
};

constexpr uint64_t pieceMemorySize(uint64_t bound) { return 3 * HISTORY_SIZE + 2 * (bound + PIECE_SLACK); }

// The two forms within that memory. The symbols, from the start: the history's markers, then up
// to the bound and the slack behind it. The bytes, after a switch at symbol index s (below
// HISTORY_SIZE + bound: a piece that reached its bound switches no more): from byte 2s, their
// history, then the output left of the bound and the slack; largest where s is.
constexpr uint64_t symbolsEnd(uint64_t bound) { return 2 * (HISTORY_SIZE + bound + PIECE_SLACK); }
constexpr uint64_t bytesEnd(uint64_t bound, uint64_t switchedAt) {
    return 2 * switchedAt + HISTORY_SIZE + (HISTORY_SIZE + bound - switchedAt) + PIECE_SLACK;
}
constexpr bool piecesFit(uint64_t bound) {
    return symbolsEnd(bound) <= pieceMemorySize(bound) &&
           bytesEnd(bound, HISTORY_SIZE + bound - 1) <= pieceMemorySize(bound) &&
           bytesEnd(bound, HISTORY_SIZE) <= pieceMemorySize(bound);
}
static_assert(piecesFit(uint64_t{4} << 20) && piecesFit(36864) && piecesFit(1));

// Bytes from a block header's first byte on that hold any header whole: 3 + 14 + 19 * 3 bits, then
// at most 7 bits for each of 286 + 30 code lengths, and the bits before the header in its byte.
constexpr uint32_t BLOCK_HEADER_COPY = 320;
static_assert((3 + 14 + 19 * 3 + (286 + 30) * 7 + 7 + 7) / 8 <= BLOCK_HEADER_COPY);

struct PieceRequest {
    const uint8_t *data; // the whole input
    uint64_t size;
    ResumePoint start;
    uint64_t stopBit;       // a block starting at or past it ends the piece, unless final or fixed
    const uint8_t *history; // the 32 KiB before the start, or null when unknown
    // Non-zero stops the piece at its next block, or within 256 KiB of output inside one; if not null.
    const std::atomic<uint32_t> *cancel;
    // RESUME_IN_CODES: the input from byte start.blockBit / 8 on, blockHeaderSize bytes of it
    // (fewer only where the input ends), from which the block's header is read again; null
    // reads it from data. A copy lets the input behind the piece go while one block spans pieces.
    const uint8_t *blockHeader;
    uint32_t blockHeaderSize;
};

constexpr uint64_t NO_LAST_START = ~uint64_t{0};

// A block's header at bit, and the piece's output before it.
struct BlockMark {
    uint64_t bit;
    uint64_t symbolCount;
    uint64_t byteCount;
};

struct PieceResult {
    int32_t end;
    uint64_t endBit;      // PIECE_AT_BOUNDARY and PIECE_MEMBER_END; PIECE_FAILED: the block it failed in began
                          // there or later
    ResumePoint resume;   // PIECE_FULL
    uint64_t symbolCount; // output as symbols, from entry HISTORY_SIZE of the symbols
    uint64_t byteCount;   // output as bytes after them, from byte byteStart + HISTORY_SIZE
    uint64_t byteStart;
    // The last two stored or dynamic blocks whose headers the piece read from its start (not a
    // block it resumed inside), the last first: where the piece can be cut short and decoding
    // taken up again. A bit of NO_LAST_START where there is none.
    BlockMark lastStarts[2];
};

inline uint16_t *pieceSymbols(const PieceBuffers &buffers) { return reinterpret_cast<uint16_t *>(buffers.memory); }

// The first byte of the output in bytes.
inline uint8_t *pieceBytes(const PieceBuffers &buffers, const PieceResult &result) {
    return buffers.memory + result.byteStart + HISTORY_SIZE;
}

// The byte a symbol stands for, with history the 32 KiB before its piece.
inline uint8_t resolvedByte(uint32_t symbol, const uint8_t *history) {
    return symbol < MARKER_BASE ? static_cast<uint8_t>(symbol) : history[symbol - MARKER_BASE];
}

void decodePiece(const PieceRequest &request, const PieceBuffers &buffers, PieceResult &result);

// Turns the symbols into bytes in place (byte i of the output at ((uint8_t *)symbols)[i]), with
// history the 32 KiB before the piece; returns the CRC-32 of those bytes.
uint32_t resolveMarkers(uint16_t *symbols, uint64_t count, const uint8_t *history);

} // namespace qxungz
