// SPDX-License-Identifier: MIT
// Ready-made DEFLATE content for tests: random data and members that mix all block kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/deflateWriter.h"

namespace qxtest {

Bytes randomBytes(size_t count, uint32_t seed);

// Every literal, every length symbol and all 30 distances: any token list can be written.
DynamicHeader fullDynamicHeader();
// End of block in one bit; literals 'a'..'i' in 2..9 bits; no distance code.
DynamicHeader oneBitEndHeader();

struct Sample {
    Bytes member;
    Bytes original;
};

// Tokens (literals and copies reaching back into history) that produce about size bytes.
std::vector<Token> randomTokens(size_t size, size_t historySize, uint32_t seed);

// blockCount blocks of about blockSize output bytes each, stored, fixed and dynamic in turn,
// the Huffman ones with copies that reach into the blocks before; the last one is final.
Sample mixedMember(size_t blockCount, size_t blockSize, uint32_t seed);

} // namespace qxtest

#include "support/testHost.h"

namespace qxtest {

// SourceOptions in one expression.
SourceOptions chunked(Chunking chunking, bool errorAtEnd = false);
SourceOptions beginFailing(bool nullFinish = false);
SourceOptions withoutFinish();
// A copy of bytes with bits of one byte inverted.
Bytes flipped(Bytes bytes, size_t index, uint8_t mask);

SourceOptions readingWith(std::function<int32_t(size_t &offset, uint8_t *buffer, uint32_t size)> read);

} // namespace qxtest
