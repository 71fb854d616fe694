// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "output/crc32.h"
#include "output/crcFolding.h"
#include "platform/processor.h"
#include "support/deflateWriter.h"

using namespace qxungz;

namespace {

// Checks the running CRC-32 of updateCrc and the folding routines beneath it against known values,
// a reference and the byte table. The caller holds the state: a call with null data resets it, and
// later calls advance it and return the CRC of all bytes since that reset. The folding routines
// take a state directly and run only where processorHas reports their feature.
TEST(Crc, CheckValueOfTheDigits) {
    const char *digits = "123456789";
    uint32_t crc = 0;
    updateCrc(crc, nullptr, 0);
    EXPECT_EQ(updateCrc(crc, reinterpret_cast<const uint8_t *>(digits), 9), 0xCBF43926u);
}

TEST(Crc, ResetIgnoresLengthAndQueryChangesNothing) {
    const uint8_t byte = 'a';
    uint32_t crc = 0x12345678u;
    // Moves the state off its start first, so the reset has something to undo.
    updateCrc(crc, &byte, 1);
    EXPECT_EQ(updateCrc(crc, nullptr, 12345), 0u);
    // The state is kept inverted: all ones is stored while the returned CRC is 0.
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    EXPECT_EQ(updateCrc(crc, &byte, 0), 0u); // nothing since the reset: the CRC of an empty member
    updateCrc(crc, &byte, 1);
    const uint32_t first = updateCrc(crc, &byte, 0);
    EXPECT_EQ(updateCrc(crc, &byte, 0), first);
    EXPECT_EQ(first, qxtest::referenceCrc32({'a'}));
}

TEST(Crc, PiecesEqualTheWhole) {
    std::mt19937 random(7);
    qxtest::Bytes data(100003);
    for (uint8_t &byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    const uint32_t expected = qxtest::referenceCrc32(data);
    uint32_t crc = 0;
    updateCrc(crc, nullptr, 0);
    EXPECT_EQ(updateCrc(crc, data.data(), static_cast<uint32_t>(data.size())), expected);
    updateCrc(crc, nullptr, 0);
    size_t offset = 0;
    uint32_t piece = 1;
    uint32_t result = 0;
    while (offset < data.size()) {
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - offset));
        result = updateCrc(crc, data.data() + offset, take);
        offset += take;
        // Gives pieces of 1, 4, 13, 40, 60, 59 and so on, between 1 and 61, so calls start at many
        // alignments.
        piece = piece * 3 % 61 + 1;
    }
    EXPECT_EQ(result, expected);
}

} // namespace

namespace {

// Every folding width against the byte table, each where the processor has it.
struct FoldingCase {
    const char *name;
    uint32_t feature;
    uint32_t (*fold)(uint32_t crc, const uint8_t *data, uint32_t length);
    // The least length this routine is tested with; the loop below starts there.
    uint32_t shortest;
};

TEST(Crc, FoldingMatchesTheByteTableAtEveryLengthAndAlignment) {
    const FoldingCase cases[] = {{"128-bit", qxungz::PROCESSOR_CLMUL, qxungz::crcFolded, 64},
                                 {"256-bit", qxungz::PROCESSOR_CLMUL_WIDE, qxungz::crcFoldedWide, 128},
                                 {"512-bit", qxungz::PROCESSOR_CLMUL_512, qxungz::crcFolded512, 256}};
    std::mt19937 random(11);
    // The 64 spare bytes cover the largest offset, 31, at the full length of 4096.
    qxtest::Bytes data(4096 + 64);
    for (uint8_t &byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    uint32_t tested = 0;
    for (const FoldingCase &folding : cases) {
        if (!qxungz::processorHas(folding.feature)) {
            continue;
        }
        ++tested;
        for (uint32_t offset = 0; offset < 32; ++offset) {
            // Tries every length up to 400, where the tails differ most often, then steps by 37 to
            // save time.
            for (uint32_t length = folding.shortest; length <= 4096; length += (length < 400 ? 1 : 37)) {
                // A random state shows that folding continues a CRC already under way.
                const uint32_t start = static_cast<uint32_t>(random());
                EXPECT_EQ(folding.fold(start, data.data() + offset, length),
                          qxungz::crcBytewise(start, data.data() + offset, length))
                    << folding.name << " offset " << offset << " length " << length;
            }
        }
    }
    if (tested == 0) {
        GTEST_SKIP() << "no carry-less multiply on this processor";
    }
}

} // namespace
