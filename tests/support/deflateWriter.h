// SPDX-License-Identifier: MIT
// An encoder's bit writer for crafting DEFLATE streams and gzip members in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace qxtest {

using Bytes = std::vector<uint8_t>;

struct BitWriter {
    Bytes bytes;
    uint64_t pending = 0;
    uint32_t pendingCount = 0;

    void bits(uint32_t value, uint32_t count); // least significant bit first
    void code(uint32_t code, uint32_t length); // a Huffman code, its first bit the most significant
    void align();                              // zero bits up to the next byte
    Bytes finish();                            // the bytes, the last one padded with zeros
};

// A literal when length is 0, otherwise a copy of length (3..258) at distance (1..32768).
struct Token {
    uint32_t length;
    uint32_t distance;
    uint8_t literal;
};
inline Token literal(uint8_t byte) { return Token{0, 0, byte}; }
inline Token copy(uint32_t length, uint32_t distance) { return Token{length, distance, 0}; }

// Canonical codes of RFC 1951 for a list of code lengths (0 = no code).
std::vector<uint32_t> canonicalCodes(const std::vector<uint32_t> &lengths);

// Length and distance symbols with their extra bits.
struct SymbolBits {
    uint32_t symbol;
    uint32_t extraBits;
    uint32_t extraValue;
};
SymbolBits lengthSymbol(uint32_t length);
SymbolBits distanceSymbol(uint32_t distance);

std::vector<uint32_t> fixedLiteralLengths();  // 288
std::vector<uint32_t> fixedDistanceLengths(); // 30 (codes 30 and 31 are not given)

void writeStoredBlock(BitWriter &writer, bool final, const Bytes &data);
// Tokens and the end-of-block code with the given codes (lengths as the block declares them).
void writeTokens(BitWriter &writer, const std::vector<Token> &tokens, const std::vector<uint32_t> &literalLengths,
                 const std::vector<uint32_t> &distanceLengths);
void writeFixedBlock(BitWriter &writer, bool final, const std::vector<Token> &tokens);

// One code-length symbol of a dynamic header (0..18) with its repeat extra bits.
struct CodeLengthOp {
    uint32_t symbol;
    uint32_t extra;
};
// Plain symbols 0..15 only, or also runs with 16, 17 and 18.
std::vector<CodeLengthOp> encodeCodeLengths(const std::vector<uint32_t> &lengths, bool useRuns);
// A complete code for the symbols that ops use (a single one-bit code for one symbol).
std::vector<uint32_t> codeLengthCodeFor(const std::vector<CodeLengthOp> &ops);

struct DynamicHeader {
    std::vector<uint32_t> literalLengths;    // 257..288 entries (HLIT + 257)
    std::vector<uint32_t> distanceLengths;   // 1..32 entries (HDIST + 1)
    std::vector<uint32_t> codeLengthLengths; // 19, indexed by symbol; empty: derived from ops
    std::vector<CodeLengthOp> ops;           // empty: encodeCodeLengths(literal + distance, useRuns)
    bool useRuns = true;
    int32_t codeLengthCount = -1; // HCLEN + 4; -1: as few as the lengths allow (>= 4)
};
void writeDynamicHeader(BitWriter &writer, bool final, const DynamicHeader &header);
void writeDynamicBlock(BitWriter &writer, bool final, const DynamicHeader &header, const std::vector<Token> &tokens);

// CRC-32 of RFC 1952, independent of the library's (support/referenceCrc32.h).
uint32_t referenceCrc32(const Bytes &data);

// A gzip member around raw DEFLATE data; the trailer describes original.
Bytes gzipMember(const Bytes &deflate, const Bytes &original, uint8_t flags = 0, const Bytes &optionalFields = {});
Bytes gzipMemberWithTrailer(const Bytes &deflate, uint32_t crc, uint32_t size);
// What the tokens produce (zeros for bytes before the start), for checking by construction.
Bytes expandTokens(const std::vector<Token> &tokens, Bytes history = {});

} // namespace qxtest
