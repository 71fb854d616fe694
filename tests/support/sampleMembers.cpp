// SPDX-License-Identifier: MIT
#include "support/sampleMembers.h"

#include <algorithm>
#include <random>

namespace qxtest {

// Builds test inputs that are the same on each run for a given seed, together with the decoder
// source options the tests ask for. mixedMember ties the content helpers together: randomBytes
// fills its stored blocks, randomTokens feeds its Huffman blocks, and fullDynamicHeader supplies a
// code that can write whatever tokens come out. The plain output grows beside the bit stream,
// since later tokens may copy from it and the gzip trailer is computed over it.
Bytes randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Both codes are complete. For literals and lengths, 256/512 + 2/32 + 28/64 = 1; for distances,
// 2/16 + 28/32 = 1. Changing one length means rebalancing the others.
DynamicHeader fullDynamicHeader() {
    DynamicHeader header;
    // 256 literals of 9 bits fill half the space; end of block and 29 lengths the other half.
    header.literalLengths.assign(286, 6);
    std::fill(header.literalLengths.begin(), header.literalLengths.begin() + 256, 9);
    header.literalLengths[256] = 5;
    header.literalLengths[257] = 5;
    header.distanceLengths.assign(30, 5);
    header.distanceLengths[0] = 4;
    header.distanceLengths[1] = 4;
    return header;
}

// The literal code is exactly complete: 1/2 for end of block, 1/4 down to 1/512 for 'a' to 'h',
// and a second 1/512 for 'i'. The single distance length of 0 means that tokens for this header
// must be literals.
DynamicHeader oneBitEndHeader() {
    DynamicHeader header;
    header.literalLengths.assign(257, 0);
    header.literalLengths[256] = 1;
    for (uint32_t i = 0; i < 8; ++i) {
        header.literalLengths['a' + i] = 2 + i;
    }
    header.literalLengths['i'] = 9;
    header.distanceLengths = {0};
    return header;
}

// The last copy may overshoot: with one byte still missing, a copy of 258 ends 257 bytes past
// size.
std::vector<Token> randomTokens(size_t size, size_t historySize, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Token> tokens;
    size_t produced = 0;
    while (produced < size) {
        const size_t reach = std::min<size_t>(historySize + produced, 32768);
        // With no history the first test stops the evaluation, so the modulo by reach below never
        // divides by zero.
        if (reach >= 1 && random() % 3 == 0) {
            const uint32_t length = 3 + random() % 256;
            const uint32_t distance = 1 + static_cast<uint32_t>(random() % reach);
            tokens.push_back(copy(length, distance));
            produced += length;
        } else {
            tokens.push_back(literal(static_cast<uint8_t>('a' + random() % 26)));
            ++produced;
        }
    }
    return tokens;
}

Sample mixedMember(size_t blockCount, size_t blockSize, uint32_t seed) {
    BitWriter writer;
    Bytes original;
    const DynamicHeader dynamic = fullDynamicHeader();
    for (size_t i = 0; i < blockCount; ++i) {
        // Only the last block carries the final flag, so blockCount must be at least 1 for the
        // stream to end.
        const bool final = i + 1 == blockCount;
        const uint32_t blockSeed = seed * 131 + static_cast<uint32_t>(i);
        if (i % 3 == 0) {
            // A stored block's length field has 16 bits, so a larger blockSize is cut to 65,535
            // here only.
            const Bytes data = randomBytes(std::min<size_t>(blockSize, 65535), blockSeed);
            writeStoredBlock(writer, final, data);
            original.insert(original.end(), data.begin(), data.end());
            continue;
        }
        const std::vector<Token> tokens = randomTokens(blockSize, original.size(), blockSeed);
        if (i % 3 == 1) {
            writeFixedBlock(writer, final, tokens);
        } else {
            writeDynamicBlock(writer, final, dynamic, tokens);
        }
        // The tokens must be expanded against the output as it stood before this block, the same
        // history size they were drawn for.
        const Bytes produced = expandTokens(tokens, original);
        original.insert(original.end(), produced.begin(), produced.end());
    }
    return Sample{gzipMember(writer.finish(), original), original};
}

} // namespace qxtest

namespace qxtest {

SourceOptions chunked(Chunking chunking, bool errorAtEnd) {
    SourceOptions options;
    options.chunking = chunking;
    options.errorAtEnd = errorAtEnd;
    return options;
}

SourceOptions beginFailing(bool nullFinish) {
    SourceOptions options;
    options.beginFails = true;
    options.nullFinish = nullFinish;
    return options;
}

SourceOptions withoutFinish() {
    SourceOptions options;
    options.nullFinish = true;
    return options;
}

// The parameter is a copy, so the caller's bytes stay as they are; an index past the end throws
// std::out_of_range.
Bytes flipped(Bytes bytes, size_t index, uint8_t mask) {
    bytes.at(index) ^= mask;
    return bytes;
}

SourceOptions readingWith(std::function<int32_t(size_t &offset, uint8_t *buffer, uint32_t size)> read) {
    SourceOptions options;
    options.read = std::move(read);
    return options;
}

} // namespace qxtest
