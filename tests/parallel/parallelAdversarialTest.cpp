// SPDX-License-Identifier: MIT
// Members whose content is full of false block starts: compressed data inside stored blocks,
// and inside fixed blocks of literals, which the finder cannot tell from the real thing.
#include <gtest/gtest.h>

#include "parallelSupport.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"

using namespace qxtest;

namespace {

// Content that is itself compressed data: members, and dynamic headers one after the other.
Bytes falseStarts() {
    Bytes content;
    for (uint64_t seed = 0; seed < 12; ++seed) {
        const Bytes member = makeRandomMember(300 + seed).member;
        content.insert(content.end(), member.begin(), member.end());
    }
    BitWriter headers;
    for (int i = 0; i < 200; ++i) {
        writeDynamicHeader(headers, false, fullDynamicHeader());
    }
    const Bytes repeated = headers.finish();
    content.insert(content.end(), repeated.begin(), repeated.end());
    return content;
}

Bytes inFixedLiterals(const Bytes &content) {
    BitWriter writer;
    for (size_t at = 0; at < content.size(); at += 20000) {
        const size_t end = std::min(content.size(), at + 20000);
        std::vector<Token> tokens;
        for (size_t i = at; i < end; ++i) {
            tokens.push_back(literal(content[i]));
        }
        writeFixedBlock(writer, end == content.size(), tokens);
    }
    return gzipMember(writer.finish(), content);
}

TEST(ParallelAdversarial, FalseStartsDecodeExactly) {
    const Bytes content = falseStarts();
    for (const Bytes &member : {inStoredBlocks(content, 9000), inFixedLiterals(content)}) {
        for (const uint64_t chunk : {300u, 4096u}) {
            const MembersRun expected = runSequential(member);
            ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK);
            ASSERT_EQ(expected.output, content);
            EXPECT_EQ(differences(expected, runParallel(member, tinySettings(4, chunk))), "") << "chunk " << chunk;
        }
    }
}

// Stored content that is a deflate stream of long runs: a guess that starts inside it fills its
// bound at once, so its piece goes on ahead of the writer before the guess proves wrong.
TEST(ParallelAdversarial, PiecesThatWentOnFromAFalseStartAreDropped) {
    std::vector<Token> runs{literal('x')};
    for (int i = 0; i < 20; ++i) {
        runs.push_back(copy(258, 1));
    }
    BitWriter inner;
    for (int i = 0; i < 400; ++i) {
        writeDynamicBlock(inner, false, fullDynamicHeader(), runs);
    }
    const Bytes content = inner.finish();
    const Bytes member = inStoredBlocks(content, 9000);
    const MembersRun expected = runSequential(member);
    ASSERT_EQ(expected.output, content);
    // Whether a piece has gone on before its guess proves wrong depends on how the threads are
    // scheduled: the writer starts continuations only while it waits. Every chunk is guessed (the
    // tool gives up after three misses in a row), every run must be exact and meet the false
    // starts, and some run must have dropped a piece that went on.
    uint64_t dropped = 0;
    for (int run = 0; run < 50 && dropped == 0; ++run) {
        qxungz::ParallelCounts counts{};
        qxungz::ParallelSettings settings = tinySettings(4, 300);
        settings.missesBeforeGivingUp = ~uint32_t{0};
        settings.counts = &counts;
        ASSERT_EQ(differences(expected, runParallel(member, settings)), "") << "run " << run;
        ASSERT_GT(counts.misses, 0u) << "run " << run;
        dropped += counts.dropped;
    }
    EXPECT_GT(dropped, 0u) << "no piece went on from a false start in 50 runs";
}

// A fixed block of 300 KB in four literals and a copy of six, about 1.5 bytes out per byte in:
// no block start for the guesses to meet in any chunk after the first. Final, or followed by a
// short final block: the first is left to one thread by its first block, the other by its first
// piece.
Bytes oneLongBlock(bool final) {
    const Bytes letters = randomBytes(300000, 9);
    std::vector<Token> tokens;
    for (size_t i = 0, size = 0; size < 300000; ++i) {
        if (i < 2000 || i % 5 != 4) {
            tokens.push_back(literal(static_cast<uint8_t>('a' + letters[i] % 26)));
            size += 1;
        } else {
            tokens.push_back(copy(6, 1000 + static_cast<uint32_t>(i % 700)));
            size += 6;
        }
    }
    BitWriter writer;
    writeFixedBlock(writer, final, tokens);
    Bytes content = expandTokens(tokens);
    if (!final) {
        const std::vector<Token> tail(20, literal('z'));
        writeFixedBlock(writer, true, tail);
        content.insert(content.end(), 20, 'z');
    }
    return gzipMember(writer.finish(), content);
}

// Stored data, runs of zeros and a block much longer than a chunk gain nothing from threads:
// after the first piece the member goes to the sequential loop, with the same result.
TEST(ParallelAdversarial, MembersThatCannotGainAreLeftToOneThread) {
    BitWriter writer;
    for (int i = 0; i < 200; ++i) {
        writeFixedBlock(writer, i == 199, std::vector<Token>(40, copy(258, 1)));
    }
    const Bytes runs = writer.finish();
    const Bytes runsContent = expandTokens(std::vector<Token>(200 * 40, copy(258, 1)));
    Bytes afterChain = shortBlocks(9, 2000);
    const Bytes longBlock = oneLongBlock(true);
    afterChain.insert(afterChain.end(), longBlock.begin(), longBlock.end());
    const struct {
        const char *name;
        Bytes member;
        uint64_t chained; // members decoded by the chain before the one left to one thread
    } cases[] = {
        {"stored", inStoredBlocks(randomBytes(300000, 4), 9000), 0},
        {"runs", gzipMember(runs, runsContent), 0},
        {"one long block", longBlock, 0},
        {"a long block, then a short one", oneLongBlock(false), 0},
        {"one long block after a member of many", afterChain, 1},
    };
    for (const auto &sample : cases) {
        qxungz::ParallelSettings settings = tinySettings(3, 4096);
        settings.leaveWhatCannotGain = true;
        qxungz::ParallelCounts counts{};
        settings.counts = &counts;
        const MembersRun expected = runSequential(sample.member);
        ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK) << sample.name;
        EXPECT_EQ(differences(expected, runParallel(sample.member, settings)), "") << sample.name;
        EXPECT_EQ(counts.declined, 1u) << sample.name;
        EXPECT_EQ(counts.members, sample.chained) << sample.name;
    }
}

// A member of blocks of a few KB at the same ratio as the long block is taken by the chain: the
// long block, not the ratio, is what leaves that one to one thread.
TEST(ParallelAdversarial, ShortBlocksAtTheLongBlocksRatioGoToThreads) {
    const Bytes member = shortBlocks(9, 2000);
    qxungz::ParallelSettings settings = tinySettings(3, 4096);
    settings.leaveWhatCannotGain = true;
    qxungz::ParallelCounts counts{};
    settings.counts = &counts;
    const MembersRun expected = runSequential(member);
    ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK);
    EXPECT_EQ(differences(expected, runParallel(member, settings)), "");
    EXPECT_EQ(counts.declined, 0u);
    EXPECT_EQ(counts.members, 1u);
}

// A member whose compressed data, to the input's end, are fewer bytes than the smallest size
// starts no threads; from that size on, it goes through the chain.
TEST(ParallelAdversarial, MembersUnderTheSmallestSizeStartNoThreads) {
    const Sample sample = mixedMember(60, 3000, 21);
    const uint64_t compressed = sample.member.size() - 10; // no optional header fields
    const struct {
        uint64_t smallest;
        uint64_t members;
    } cases[] = {{compressed + 1, 0}, {compressed, 1}, {0, 1}};
    for (const auto &limit : cases) {
        qxungz::ParallelSettings settings = tinySettings(3, 1024);
        settings.smallestMember = limit.smallest;
        qxungz::ParallelCounts counts{};
        settings.counts = &counts;
        const MembersRun expected = runSequential(sample.member);
        ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK);
        EXPECT_EQ(differences(expected, runParallel(sample.member, settings)), "") << limit.smallest;
        EXPECT_EQ(counts.members, limit.members) << limit.smallest;
        EXPECT_EQ(counts.declined, 0u) << limit.smallest;
    }
}

// A compressed start the judge takes to gain (letters and copies in fixed blocks shorter than a
// chunk, about 1.5 bytes out per byte in), then payloadSize bytes of stored blocks of blockSize
// whose payload carries a dynamic block header every KiB.
struct StoredAfterStart {
    Bytes member;
    Bytes content;
    std::vector<uint64_t> lengthBytes; // where each stored block's length is, in the member
};

StoredAfterStart storedAfterCompressedStart(size_t payloadSize, size_t blockSize) {
    const Bytes payload = withFalseStarts(payloadSize, 31);
    BitWriter writer;
    StoredAfterStart made;
    const Bytes startLetters = randomBytes(20000, 32);
    for (uint32_t block = 0; block < 10; ++block) {
        std::vector<Token> start;
        for (uint32_t i = 0; i < 2000; ++i) {
            const bool copying = block != 0 && i % 5 == 4;
            start.push_back(copying ? copy(6, 1000 + i % 700)
                                    : literal(static_cast<uint8_t>('a' + startLetters[block * 2000 + i] % 26)));
        }
        writeFixedBlock(writer, false, start);
        const Bytes produced = expandTokens(start, made.content);
        made.content.insert(made.content.end(), produced.begin(), produced.end());
    }
    for (size_t at = 0; at < payload.size(); at += blockSize) {
        const size_t end = std::min(payload.size(), at + blockSize);
        const Bytes block(payload.begin() + static_cast<std::ptrdiff_t>(at),
                          payload.begin() + static_cast<std::ptrdiff_t>(end));
        writeStoredBlock(writer, end == payload.size(), block);
        made.lengthBytes.push_back(writer.bytes.size() - block.size() - 4);
        made.content.insert(made.content.end(), block.begin(), block.end());
    }
    made.member = gzipMember(writer.finish(), made.content);
    for (uint64_t &at : made.lengthBytes) {
        at += 10; // the member's header
    }
    return made;
}

// Stored blocks longer than a chunk, so that no guess can start after the one it begins in
// within its search: every guess starts at a false header. After a few misses in a row the
// member goes on from its known history, piece after piece, without guesses: the same bytes,
// and no more misses however long it is.
TEST(ParallelAdversarial, GuessesThatKeepMissingAreGivenUp) {
    const StoredAfterStart made = storedAfterCompressedStart(400000, 9000);
    const MembersRun expected = runSequential(made.member);
    ASSERT_EQ(expected.output, made.content);
    for (const bool judging : {false, true}) {
        qxungz::ParallelSettings settings = tinySettings(4, 4096);
        settings.leaveWhatCannotGain = judging;
        settings.judgedBound = 4096; // a first piece that ends inside its chunk
        qxungz::ParallelCounts counts{};
        settings.counts = &counts;
        EXPECT_EQ(differences(expected, runParallel(made.member, settings)), "") << judging;
        EXPECT_EQ(counts.members, 1u) << judging;
        // About a hundred chunks of stored data: without giving up, a miss each.
        EXPECT_LE(counts.misses, 6u) << judging;
    }
}

// The same data in stored blocks shorter than a chunk, as a compressor writes them: a guess that
// begins inside one starts where its length says it ends, not at the headers in its payload, and
// meets the chain's boundary. Blocks of a window's length or more are decoded as bytes from their
// start, as nothing after them reaches back past them. Cut, or with a length damaged, the member
// fails as on one thread.
TEST(ParallelAdversarial, GuessesInsideStoredBlocksStartAtTheirEnds) {
    const StoredAfterStart made = storedAfterCompressedStart(1500000, 65535);
    const uint64_t third = made.lengthBytes[made.lengthBytes.size() / 3];
    struct Case {
        const char *name;
        Bytes member;
    };
    std::vector<Case> cases{{"whole", made.member}};
    for (const uint64_t cut : {third - 3, third + 2, third + 40000, uint64_t{made.member.size() - 9}}) {
        cases.push_back({"cut", Bytes(made.member.begin(), made.member.begin() + static_cast<std::ptrdiff_t>(cut))});
    }
    cases.push_back({"length without its complement", flipped(made.member, third, 0x10)});
    Bytes shorter = made.member; // a length and its complement that end the block inside its payload
    shorter[third] = 0x00;
    shorter[third + 2] = 0xFF;
    cases.push_back({"a shorter length", shorter});
    for (const Case &c : cases) {
        const MembersRun expected = runSequential(c.member);
        if (c.member == made.member) {
            ASSERT_EQ(expected.output, made.content);
        } else {
            EXPECT_NE(expected.report.status, qxungz::MEMBERS_OK) << c.name;
        }
        for (const uint32_t threads : {2u, 4u}) {
            qxungz::ParallelSettings settings = qxungz::defaultParallelSettings(threads);
            settings.chunkSize = uint64_t{128} << 10;
            settings.largestChunk = settings.chunkSize; // the grid the counts below are of
            settings.finderDistance = settings.chunkSize;
            settings.outputBound = uint64_t{512} << 10;
            settings.judgedBound = uint64_t{64} << 10;
            settings.smallestMember = 0;
            for (const bool placed : {false, true}) {
                qxungz::ParallelCounts counts{};
                settings.counts = &counts;
                const MembersRun run = placed ? runParallelPlaced(c.member, settings) : runParallel(c.member, settings);
                EXPECT_EQ(differences(expected, run), "") << c.name << ", " << threads << ", placed " << placed;
                if (c.member == made.member) {
                    // Twelve chunks, of which the first is judged and the second holds where the
                    // stored blocks begin: each other one a hit, decoded as bytes.
                    EXPECT_LE(counts.misses, 1u) << threads;
                    EXPECT_GE(counts.hits, 10u) << threads;
                    EXPECT_LT(counts.marked, uint64_t{64} << 10) << threads;
                }
            }
        }
    }
}

// After a member through the chain whose own compressed size is under the smallest size, the
// rest of the input goes to the sequential loop, large as the input after it may be.
TEST(ParallelAdversarial, AfterAMemberTooSmallTheRestGoesToOneThread) {
    const Bytes first = shortBlocks(41, 400);
    Bytes input = first;
    for (uint32_t seed = 42; seed < 46; ++seed) {
        const Bytes more = shortBlocks(seed, 400);
        input.insert(input.end(), more.begin(), more.end());
    }
    const MembersRun expected = runSequential(input);
    ASSERT_EQ(expected.report.members, 5u);
    const struct {
        uint64_t smallest;
        uint64_t chained;
    } cases[] = {{first.size() + 1, 1}, {first.size() - 18, 5}};
    for (const auto &c : cases) {
        qxungz::ParallelSettings settings = tinySettings(3, 4096);
        settings.smallestMember = c.smallest;
        qxungz::ParallelCounts counts{};
        settings.counts = &counts;
        EXPECT_EQ(differences(expected, runParallel(input, settings)), "") << c.smallest;
        EXPECT_EQ(counts.members, c.chained) << c.smallest;
    }
}

} // namespace
