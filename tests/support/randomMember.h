// SPDX-License-Identifier: MIT
// Random gzip members made with the bit writer, their decoded bytes known by construction.
#pragma once

#include <cstdint>
#include <vector>

#include "support/deflateWriter.h"

namespace qxtest {

// Small, fast and the same everywhere, so that a seed names one member on every platform.
class TestRandom {
public:
    explicit TestRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next();
    uint32_t below(uint32_t bound); // 0 .. bound - 1; bound > 0
    uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
    bool chance(uint32_t numerator, uint32_t denominator) { return below(denominator) < numerator; }

private:
    uint64_t state;
};

// Lengths (size symbolCount) of a random complete code over symbols, none longer than maxLength;
// one symbol gets the single one-bit code. symbols.size() must not exceed 2^maxLength.
std::vector<uint32_t> randomCodeLengths(TestRandom &random, uint32_t symbolCount, const std::vector<uint32_t> &symbols,
                                        uint32_t maxLength);

struct RandomMemberOptions {
    uint32_t maxBlocks = 4;
    uint32_t maxTokensPerBlock = 300;
    uint32_t maxStoredBytes = 1500;
    bool stored = true;
    bool fixed = true;
    bool dynamic = true;
    // One member in bigOneIn gets long blocks, so that distances up to 32,768 reach real history.
    uint32_t bigOneIn = 16;
};

struct RandomMember {
    Bytes member;
    Bytes expected;
    Bytes deflate;
    std::vector<char> blockKinds; // 's', 'f', 'd' in stream order
};

RandomMember makeRandomMember(uint64_t seed, const RandomMemberOptions &options = {});

} // namespace qxtest
