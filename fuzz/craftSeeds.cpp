// SPDX-License-Identifier: MIT
// Writes the hand-made seeds of fuzz/corpus: small members built with the tests' bit writer that
// reach the corners compressors never produce. Usage: craftSeeds DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "support/deflateWriter.h"

using namespace qxtest;

namespace {

// Builds small gzip members block by block and writes each one to a file behind two control bytes,
// mode and parameter, that tell a fuzz target how to run it. Each scope in main starts its own bit
// writer, adds blocks, wraps the finished deflate bytes in a gzip header and trailer, and hands
// the result to save. The trailer normally comes from the expected output, so valid seeds need
// that output worked out beside the blocks, while the bad ones spoil one chosen spot. This string
// is shared state: main must set it before the first save, which builds its paths from it.
std::string directory;

// Replaces a file of the same name. The first failure to open or write ends the program with
// status 1, so later seeds are not written.
void save(const std::string &name, uint8_t mode, uint8_t parameter, const Bytes &member) {
    Bytes bytes = {mode, parameter};
    bytes.insert(bytes.end(), member.begin(), member.end());
    const std::string path = directory + "/crafted-" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// The same member with its compressed data padded (mode bit 6) to end k bytes into the second
// fill, for k = 0..3: the last block's final byte and the trailer straddle the refill.
void saveAcrossFill(const std::string &name, const Bytes &member, size_t deflateSize) {
    for (size_t k = 0; k < 4; ++k) {
        // A target of 258 compressed bytes gives 257, 256, 255 and 254; the parameter is a single
        // byte, so only k = 2 and 3 are saved. If deflateSize is not above k, the unsigned
        // subtraction wraps to a huge value and the same test skips it.
        const size_t parameter = deflateSize - 1 - k;
        if (parameter <= 255) {
            save(name + "-ends-" + std::to_string(k) + "-into-fill", 0x40, static_cast<uint8_t>(parameter), member);
        }
    }
}

// Each byte depends on its index alone, so runs repeat exactly and a shorter text is a prefix of a
// longer one. The step of 7 scatters the letters, and i / 13 shifts the pattern by one more every
// 13 bytes.
Bytes text(size_t n) {
    const std::string words = "the quick brown fox jumps over the lazy dog while seven wizards box ";
    Bytes out;
    for (size_t i = 0; out.size() < n; ++i) {
        out.push_back(static_cast<uint8_t>(words[(i * 7 + i / 13) % words.size()]));
    }
    return out;
}

std::vector<Token> literals(const Bytes &data) {
    std::vector<Token> tokens;
    for (uint8_t byte : data) {
        tokens.push_back(literal(byte));
    }
    return tokens;
}

// A complete code: every literal, the end code, lengths 3 and 258, and every distance.
DynamicHeader headerFor(uint32_t literalCount, uint32_t distanceCount) {
    // literalCount must be at least 257, as the end code at index 256 is always set. Tokens used
    // with this header may only copy 3 or 258 bytes, the two lengths given a code.
    DynamicHeader header;
    header.literalLengths.assign(literalCount, 0);
    for (uint32_t s = 0; s < 256; ++s) {
        header.literalLengths[s] = 9;
    }
    // The code space must add up to exactly 1: 256 literals of 9 bits take 1/2, the end code 1/4,
    // and the two length codes 1/8 each. Without length codes the end code takes the whole other
    // half with one bit.
    header.literalLengths[256] = 2;
    if (literalCount > 285) {
        header.literalLengths[257] = 3;
        header.literalLengths[285] = 3;
    } else {
        header.literalLengths[256] = 1;
    }
    header.distanceLengths.assign(distanceCount, 5);
    // 28 codes of 5 bits and two of 4 bits fill the space: 28/32 + 4/32 = 1. Any other count
    // becomes a lone one-bit code for distance 1, an incomplete set that deflate allows.
    if (distanceCount == 30) {
        header.distanceLengths[0] = 4;
        header.distanceLengths[1] = 4;
    } else {
        header.distanceLengths = {1};
    }
    return header;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    directory = argv[1];
    const Bytes hello = {'h', 'e', 'l', 'l', 'o', '\n'};

    {
        BitWriter w;
        writeStoredBlock(w, true, {});
        save("stored-empty", 0x00, 0, gzipMember(w.finish(), {}));
    }
    {
        BitWriter w;
        writeFixedBlock(w, true, {});
        save("fixed-empty", 0x01, 0, gzipMember(w.finish(), {}));
    }
    {
        BitWriter w;
        writeStoredBlock(w, false, hello);
        writeFixedBlock(w, false, literals(hello));
        writeStoredBlock(w, true, hello);
        Bytes all = hello;
        all.insert(all.end(), hello.begin(), hello.end());
        all.insert(all.end(), hello.begin(), hello.end());
        const Bytes deflate = w.finish();
        save("stored-fixed-stored", 0x02, 7, gzipMember(deflate, all));
        saveAcrossFill("stored-fixed-stored", gzipMember(deflate, all), deflate.size());
    }
    {
        // Copies from before the first byte read the zeroed window.
        BitWriter w;
        // Gives 10 bytes from before the start, then 'x', then 258 more of it: 269 bytes.
        const std::vector<Token> tokens = {copy(10, 100), literal('x'), copy(258, 1)};
        writeFixedBlock(w, true, tokens);
        save("fixed-distance-before-start", 0x00, 0, gzipMember(w.finish(), expandTokens(tokens)));
    }
    {
        // The farthest distance, across a window flush.
        BitWriter w;
        std::vector<Token> tokens = literals(text(300));
        // 300 literals and 140 copies of 258 make 36420 bytes, more than the 32768 the last two
        // copies reach back, so those read real output.
        for (int i = 0; i < 140; ++i) {
            tokens.push_back(copy(258, 300));
        }
        tokens.push_back(copy(258, 32768));
        tokens.push_back(copy(3, 32768));
        writeFixedBlock(w, true, tokens);
        save("fixed-far-copies", 0x03, 3, gzipMember(w.finish(), expandTokens(tokens)));
    }
    {
        // Every code-length run symbol, one distance code of one bit, a 258 copy.
        BitWriter w;
        DynamicHeader header = headerFor(286, 30);
        std::vector<Token> tokens = literals(text(40));
        tokens.push_back(copy(258, 1));
        tokens.push_back(copy(3, 40));
        writeDynamicBlock(w, true, header, tokens);
        const Bytes deflate = w.finish();
        save("dynamic-runs", 0x00, 0, gzipMember(deflate, expandTokens(tokens)));
        saveAcrossFill("dynamic-runs", gzipMember(deflate, expandTokens(tokens)), deflate.size());
    }
    {
        // Plain code lengths only, a single distance code, and a fixed block after it.
        BitWriter w;
        DynamicHeader header = headerFor(286, 1);
        header.useRuns = false;
        std::vector<Token> tokens = literals(hello);
        // Distance 1 is the only one this header can encode; the copy repeats the newline three
        // times.
        tokens.push_back(copy(3, 1));
        writeDynamicBlock(w, false, header, tokens);
        writeFixedBlock(w, true, literals(hello));
        Bytes all = expandTokens(tokens);
        all.insert(all.end(), hello.begin(), hello.end());
        save("dynamic-plain-lengths", 0x01, 0, gzipMember(w.finish(), all));
    }
    {
        // No distance code at all: literals only.
        BitWriter w;
        DynamicHeader header = headerFor(257, 1);
        // A single distance length of zero is how deflate declares that a block has no distances;
        // headerFor(257, 1) has no length codes either.
        header.distanceLengths = {0};
        writeDynamicBlock(w, true, header, literals(hello));
        save("dynamic-no-distances", 0x00, 0, gzipMember(w.finish(), hello));
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2); // reserved block type
        save("bad-block-type", 0x00, 0, gzipMember(w.finish(), {}));
    }
    {
        // Over-subscribed literal code.
        BitWriter w;
        DynamicHeader header = headerFor(286, 1);
        // One more code of one bit raises the sum from 1 to 3/2.
        header.literalLengths[258] = 1;
        writeDynamicHeader(w, true, header);
        save("bad-oversubscribed", 0x00, 0, gzipMember(w.finish(), {}));
    }
    {
        // Incomplete literal code.
        BitWriter w;
        DynamicHeader header = headerFor(286, 1);
        // Dropping a 3-bit code leaves 7/8 of the space assigned.
        header.literalLengths[285] = 0;
        writeDynamicHeader(w, true, header);
        save("bad-incomplete", 0x00, 0, gzipMember(w.finish(), {}));
    }
    {
        BitWriter w;
        writeStoredBlock(w, true, hello);
        const Bytes deflate = w.finish();
        // Only one trailer field is wrong in each of these two: here the CRC by its lowest bit,
        // next the size, 7 instead of 6.
        save("bad-crc", 0x00, 0, gzipMemberWithTrailer(deflate, referenceCrc32(hello) ^ 1, 6));
        save("bad-size", 0x00, 0, gzipMemberWithTrailer(deflate, referenceCrc32(hello), 7));
        Bytes truncated = gzipMember(deflate, hello);
        // Leaves 5 of the trailer's 8 bytes: the whole CRC and one byte of the size.
        truncated.resize(truncated.size() - 3);
        save("bad-truncated-trailer", 0x04, 0, truncated);
        Bytes garbage = gzipMember(deflate, hello);
        // The extra bytes begin like another gzip header, with magic and method 8, but stop after
        // 6 of its 10 bytes.
        garbage.insert(garbage.end(), {0x1F, 0x8B, 8, 0, 0xFF, 0xFF});
        save("trailing-garbage", 0x00, 0, garbage);
        Bytes stored = gzipMember(deflate, hello);
        // Index 10 holds the block's header bits, after the 10-byte gzip header, so 11 is the low
        // byte of LEN: 0x06 becomes 0xF9.
        stored[11] ^= 0xFF; // LEN no longer matches NLEN
        save("bad-stored-length", 0x00, 0, stored);
        // In the order gzip demands for flags 0x1C: an extra field with its little-endian length
        // of 4, then the zero-ended name and comment.
        const Bytes fields = {4, 0, 'a', 'b', 'c', 'd', 'n', 'a', 'm', 'e', 0, 'c', 'o', 'm', 0};
        save("header-all-fields", 0x01, 0, gzipMember(deflate, hello, 0x1C, fields));
        save("bad-header-reserved-flag", 0x00, 0, gzipMember(deflate, hello, 0x20));
        save("bad-header-crc-flag", 0x00, 0, gzipMember(deflate, hello, 0x02));
    }
    {
        // Zeros that end mid-block: decoding runs on padding and must stop.
        BitWriter w;
        DynamicHeader header = headerFor(286, 30);
        writeDynamicHeader(w, false, header);
        Bytes member = gzipMember(w.finish(), {});
        // Cuts off the 8-byte trailer, so the input ends right after the code lengths, before any
        // symbol of the block.
        member.resize(member.size() - 8);
        save("bad-truncated-block", 0x00, 0, member);
    }
    {
        // Several blocks of every kind with faults to hit: writes and allocations.
        BitWriter w;
        Bytes all;
        // Each round adds 100 + 322 + 15510 bytes, so three give 47796, more than a 32 KiB window.
        // The running output is passed to expandTokens as history and must be extended after each
        // block, in block order, or the trailer would not match.
        for (int i = 0; i < 3; ++i) {
            const Bytes piece = text(20000 + 1000 * static_cast<size_t>(i));
            writeStoredBlock(w, false, Bytes(piece.begin(), piece.begin() + 100));
            all.insert(all.end(), piece.begin(), piece.begin() + 100);
            std::vector<Token> tokens = literals(Bytes(piece.begin(), piece.begin() + 64));
            tokens.push_back(copy(258, 64));
            writeFixedBlock(w, false, tokens);
            Bytes fixedOut = expandTokens(tokens, all);
            all.insert(all.end(), fixedOut.begin(), fixedOut.end());
            std::vector<Token> more = literals(Bytes(piece.begin(), piece.begin() + 30));
            for (int k = 0; k < 60; ++k) {
                more.push_back(copy(258, 30));
            }
            // Only the last round's dynamic block carries the final bit; set earlier, it would end
            // the stream before the remaining rounds.
            writeDynamicBlock(w, i == 2, headerFor(286, 30), more);
            Bytes dynamicOut = expandTokens(more, all);
            all.insert(all.end(), dynamicOut.begin(), dynamicOut.end());
        }
        const Bytes member = gzipMember(w.finish(), all);
        // One member under four pairs of control bytes, so the runs differ only in how the target
        // treats them.
        save("mixed-blocks", 0x00, 0, member);
        save("mixed-blocks-short-writes", 0x12, 5, member);
        save("mixed-blocks-write-fails", 0x20, 1, member);
        save("mixed-blocks-allocation-fails", 0x30, 6, member);
    }
    return 0;
}
