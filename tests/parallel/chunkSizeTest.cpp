// SPDX-License-Identifier: MIT
// Chunks sized from a member's judged first piece: the size for a ratio, and members whose grid
// changes after their first chunk decoded as the sequential loop decodes them, whole, cut and
// damaged, where the rest is more or less repetitive than the first piece said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parallel/chunkSizePolicy.h"
#include "parallelSupport.h"
#include "support/sampleMembers.h"

using namespace qxtest;

namespace {

constexpr uint64_t CHUNK = 4096;

qxungz::ParallelSettings judgedSettings(uint32_t threads, uint64_t largestChunk) {
    qxungz::ParallelSettings settings = tinySettings(threads, CHUNK);
    settings.leaveWhatCannotGain = true;
    settings.judgedBound = 8000; // the others 12,288
    settings.largestChunk = largestChunk;
    return settings;
}

// One stretch of a member: literalsPerCopy literals, then a copy of copyLength from about 1000
// back, over and over until it made size bytes, in blocks of 1000 tokens.
struct Stretch {
    size_t size;
    uint32_t literalsPerCopy;
    uint32_t copyLength;
};

Bytes memberOf(const std::vector<Stretch> &stretches, uint32_t seed) {
    const Bytes letters = randomBytes(1 << 20, seed);
    std::vector<Token> tokens;
    BitWriter writer;
    Bytes content;
    size_t total = 0;
    for (const Stretch &stretch : stretches) {
        total += stretch.size;
    }
    size_t made = 0; // output of the tokens so far, written or not
    size_t next = 0;
    for (const Stretch &stretch : stretches) {
        const size_t end = made + stretch.size;
        for (uint32_t i = 0; made < end; ++i, ++next) {
            // Copies only once there is history to copy from.
            if (made < 2000 || i % (stretch.literalsPerCopy + 1) != stretch.literalsPerCopy) {
                tokens.push_back(literal(static_cast<uint8_t>('a' + letters[next % letters.size()] % 26)));
                made += 1;
            } else {
                tokens.push_back(copy(stretch.copyLength, 1000 + static_cast<uint32_t>(next % 700)));
                made += stretch.copyLength;
            }
            if (tokens.size() == 1000 || made >= total) {
                const Bytes produced = expandTokens(tokens, content);
                content.insert(content.end(), produced.begin(), produced.end());
                writeDynamicBlock(writer, made >= total, fullDynamicHeader(), tokens);
                tokens.clear();
            }
        }
    }
    return gzipMember(writer.finish(), content);
}

void expectSame(const Bytes &input, const qxungz::ParallelSettings &settings, const std::string &what) {
    const MembersRun expected = runSequential(input);
    EXPECT_EQ(differences(expected, runParallel(input, settings)), "") << what;
    EXPECT_EQ(differences(expected, runParallelPlaced(input, settings)), "") << what << ", placed";
}

} // namespace

TEST(ParallelChunkSize, FromTheFirstPiecesRatioWithinItsBounds) {
    qxungz::ParallelSettings settings = qxungz::defaultParallelSettings(15);
    const uint64_t smallest = settings.chunkSize;
    const uint64_t largest = settings.largestChunk;
    ASSERT_GT(largest, smallest);
    const uint64_t wanted = settings.outputBound / 4 * 3;
    struct Case {
        uint64_t output;
        uint64_t compressed;
        uint64_t size;
    };
    const Case cases[] = {
        {1 << 20, 300000, 900000},                    // a tar's ratio: between the bounds
        {1 << 20, (1 << 20) / 7, smallest},           // text: the chunk it had
        {1 << 20, (1 << 20) / 2, largest},            // at most the largest
        {1 << 20, 1 << 20, largest},                  // as many bytes out as in
        {1000, 2000, largest},                        // more in than out
        {0, 100, smallest},                           // nothing out
        {wanted, smallest, smallest},                 // exactly the smallest
        {wanted, largest, largest},                   // exactly the largest
        {wanted, largest + 1, largest},               // one past it
        {2 * wanted, 2 * smallest + 3, smallest + 1}, // rounded down
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qxungz::chunkSizeFromRatio(settings, c.output, c.compressed), c.size)
            << c.output << " from " << c.compressed;
    }
    // Unless a larger chunk is allowed, every member keeps the chunk it is given.
    settings.largestChunk = smallest;
    EXPECT_EQ(qxungz::chunkSizeFromRatio(settings, 1 << 20, 1 << 20), smallest);
    settings.largestChunk = 0;
    EXPECT_EQ(qxungz::chunkSizeFromRatio(settings, 1 << 20, 1 << 20), smallest);
}

// A first piece of 1.5 bytes out per byte in asks for chunks of 6 KiB, half as large again as
// the grid the first chunk was laid on; where the rest is far more repetitive, its pieces fill
// their bound and go on in spares; where the first piece is the repetitive one, the chunks stay.
TEST(ParallelChunkSize, MembersWhoseChunksGrowDecodeAsSequentially) {
    const Stretch low{300000, 4, 6};   // about 1.5 : 1
    const Stretch high{300000, 1, 40}; // about 11 : 1
    struct Case {
        const char *name;
        std::vector<Stretch> stretches;
    };
    const Case cases[] = {
        {"even", {low}},
        {"repetitive after", {low, high}},
        {"repetitive first", {high, low}},
        {"back and forth", {low, high, low, high}},
        {"ends in the second chunk", {{15000, 4, 6}}},
    };
    qxungz::ParallelCounts grown{};
    for (uint32_t seed = 0; seed < 3; ++seed) {
        for (const Case &c : cases) {
            const Bytes member = memberOf(c.stretches, seed);
            const std::string what = std::string(c.name) + ", seed " + std::to_string(seed);
            for (const uint64_t largest : {CHUNK, uint64_t{5000}, uint64_t{64} << 10}) {
                qxungz::ParallelSettings settings = judgedSettings(2 + seed, largest);
                qxungz::ParallelCounts counts{};
                settings.counts = &counts;
                expectSame(member, settings, what + ", largest " + std::to_string(largest));
                // The chain meets no more chunk starts than the grid of the ratio's chunks has, in
                // each of the two runs.
                if (largest != CHUNK && c.stretches[0].copyLength == low.copyLength) {
                    const uint64_t step = largest < 6144 ? largest : 6144;
                    EXPECT_LE(counts.hits + counts.misses, 2 * (member.size() / step + 2)) << what;
                    grown.full += counts.full;
                    grown.members += counts.members;
                }
            }
            // Cut and damaged past the second chunk's start, where the grid changed.
            const qxungz::ParallelSettings settings = judgedSettings(3, 64 << 10);
            for (size_t at = CHUNK + 100; at < member.size(); at += member.size() / 5 + 1) {
                expectSame(Bytes(member.begin(), member.begin() + static_cast<ptrdiff_t>(at)), settings,
                           what + ", cut at " + std::to_string(at));
                expectSame(flipped(member, at, 0x24), settings, what + ", flipped at " + std::to_string(at));
            }
        }
    }
    // The grown chunks were decoded by the chain, and some filled their bound.
    EXPECT_GT(grown.members, 0u);
    EXPECT_GT(grown.full, 0u);
}
