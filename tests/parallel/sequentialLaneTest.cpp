// SPDX-License-Identifier: MIT
// Stretches of a member that the calling thread decodes alone where guesses missed: a member of
// dynamic blocks the guesses meet, then stored data full of false starts, then dynamic blocks
// again, where the chain takes the guesses up again, decoded at every setting as the members
// loop decodes it, also cut, damaged, refused by its sink and stopped inside those stretches.
// (Whether the guesses are met again depends on how soon the threads run: not asserted.)
#include <gtest/gtest.h>

#include <atomic>

#include "parallelSupport.h"
#include "support/sampleMembers.h"

using namespace qxtest;

namespace {

// Dynamic blocks of letters and copies, about 1.5 bytes out per byte in, each block
// tokensPerBlock tokens: a guess can start at each of them.
void addDynamicBlocks(BitWriter &writer, Bytes &content, uint32_t seed, uint32_t blocks, uint32_t tokensPerBlock) {
    const Bytes letters = randomBytes(blocks * tokensPerBlock, seed);
    for (uint32_t block = 0; block < blocks; ++block) {
        std::vector<Token> tokens;
        for (uint32_t i = 0; i < tokensPerBlock; ++i) {
            const bool copying = content.size() > 2000 && i % 5 == 4;
            tokens.push_back(copying ? copy(6 + i % 7, 500 + (i * 37) % 1400)
                                     : literal(static_cast<uint8_t>('a' + letters[block * tokensPerBlock + i] % 26)));
        }
        writeDynamicBlock(writer, false, fullDynamicHeader(), tokens);
        const Bytes produced = expandTokens(tokens, content);
        content.insert(content.end(), produced.begin(), produced.end());
    }
}

// Stored blocks of blockSize bytes whose payload carries a dynamic block header every 512 bytes:
// the finder takes each for a block start, and meets one long before a true start.
void addFalseStarts(BitWriter &writer, Bytes &content, size_t size, size_t blockSize) {
    BitWriter headers;
    writeDynamicHeader(headers, false, fullDynamicHeader());
    const Bytes header = headers.finish();
    const Bytes letters = randomBytes(size, 77);
    Bytes payload;
    for (size_t at = 0; payload.size() < size; ++at) {
        if (payload.size() % 512 == 0) {
            payload.insert(payload.end(), header.begin(), header.end());
        }
        payload.push_back(static_cast<uint8_t>('a' + letters[at] % 26));
    }
    for (size_t at = 0; at < payload.size(); at += blockSize) {
        const size_t end = std::min(payload.size(), at + blockSize);
        const Bytes block(payload.begin() + static_cast<std::ptrdiff_t>(at),
                          payload.begin() + static_cast<std::ptrdiff_t>(end));
        writeStoredBlock(writer, false, block);
        content.insert(content.end(), block.begin(), block.end());
    }
}

struct Member {
    Bytes member;
    Bytes content;
};

// What follows the false starts: dynamic blocks again, stored blocks of a few bytes up to the
// member's last ones, or nothing.
enum class After { DYNAMIC, TINY_STORED, NOTHING };

Member mixedMember(After after) {
    BitWriter writer;
    Member made;
    addDynamicBlocks(writer, made.content, 1, 36, 500);
    addFalseStarts(writer, made.content, 200000, 65535);
    if (after == After::TINY_STORED) {
        addFalseStarts(writer, made.content, 600, 7);
    } else if (after == After::DYNAMIC) {
        addDynamicBlocks(writer, made.content, 2, 360, 500);
    }
    writeFixedBlock(writer, true, {literal('.')});
    made.content.push_back('.');
    made.member = gzipMember(writer.finish(), made.content);
    return made;
}

struct Setting {
    uint32_t threads;
    uint64_t chunk;
    uint32_t misses; // before guessing is given up
    bool judging;
};

std::vector<Setting> settings() {
    std::vector<Setting> all;
    for (const uint32_t threads : {2u, 4u}) {
        for (const uint64_t chunk : {300u, 4096u}) {
            for (const uint32_t misses : {1u, 3u, 1000u}) {
                all.push_back(Setting{threads, chunk, misses, false});
                // A first piece the judge takes to gain: one that ends past the first block.
                if (chunk > 1000) {
                    all.push_back(Setting{threads, chunk, misses, true});
                }
            }
        }
    }
    return all;
}

qxungz::ParallelSettings engineSettings(const Setting &setting) {
    qxungz::ParallelSettings engine = tinySettings(setting.threads, setting.chunk);
    engine.missesBeforeGivingUp = setting.misses;
    engine.leaveWhatCannotGain = setting.judging;
    return engine;
}

std::string named(const Setting &setting) {
    return " threads " + std::to_string(setting.threads) + " chunk " + std::to_string(setting.chunk) + " misses " +
           std::to_string(setting.misses) + (setting.judging ? " judging" : "");
}

TEST(ParallelLane, StretchesAloneDecodeExactly) {
    for (const After after : {After::DYNAMIC, After::TINY_STORED, After::NOTHING}) {
        const bool tail = after == After::TINY_STORED;
        const Member made = mixedMember(after);
        const MembersRun expected = runSequential(made.member);
        ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK);
        ASSERT_EQ(expected.output, made.content);
        for (const Setting &setting : settings()) {
            qxungz::ParallelSettings engine = engineSettings(setting);
            qxungz::ParallelCounts counts{};
            engine.counts = &counts;
            EXPECT_EQ(differences(expected, runParallel(made.member, engine)), "") << named(setting) << tail;
            EXPECT_EQ(counts.members, 1u) << named(setting) << tail;
            EXPECT_GE(counts.misses, 1u) << named(setting) << tail;
            EXPECT_EQ(differences(expected, runParallelPlaced(made.member, engineSettings(setting))), "")
                << named(setting) << tail << ", placed";
        }
        // Chunk starts at every few bytes of the tiny stored blocks at the end, where a stretch
        // cannot start so close to the input's end.
        for (uint64_t chunk = 300; tail && chunk < 310; ++chunk) {
            const Setting setting{4, chunk, 1000, false};
            EXPECT_EQ(differences(expected, runParallel(made.member, engineSettings(setting))), "") << chunk;
        }
    }
}

// Cut or damaged inside a stretch, or a sink that refuses there: the report, the offset and the
// bytes written are the members loop's, also where the threads store their pieces at their offsets.
TEST(ParallelLane, FailuresInsideAStretchAreReportedAsSequentially) {
    const Member made = mixedMember(After::DYNAMIC);
    const size_t size = made.member.size();
    std::vector<Bytes> inputs;
    for (const size_t cut : {size / 2, size / 2 + 1, size * 3 / 4, size - 9, size - 100}) {
        inputs.emplace_back(made.member.begin(), made.member.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (const size_t at : {size / 3, size / 2, size * 3 / 4, size - 40, size - 6}) {
        Bytes damaged = made.member;
        damaged[at] ^= 0x5A;
        inputs.push_back(damaged);
    }
    for (const Bytes &input : inputs) {
        const MembersRun expected = runSequential(input);
        ASSERT_NE(expected.report.status, qxungz::MEMBERS_OK);
        for (const Setting &setting : settings()) {
            EXPECT_EQ(differences(expected, runParallel(input, engineSettings(setting))), "")
                << named(setting) << " size " << input.size();
            EXPECT_EQ(differences(expected, runParallelPlaced(input, engineSettings(setting))), "")
                << named(setting) << " size " << input.size() << ", placed";
        }
    }
    const uint64_t output = made.content.size();
    for (const uint64_t refuseAt : {output / 4, output / 2, output / 2 + 40000, output - 100}) {
        const MembersRun expected = runSequential(made.member, refuseAt);
        ASSERT_EQ(expected.report.status, qxungz::MEMBERS_WRITE_FAILED);
        for (const Setting &setting : settings()) {
            EXPECT_EQ(differences(expected, runParallel(made.member, engineSettings(setting), refuseAt)), "")
                << named(setting) << " refused at " << refuseAt;
            EXPECT_EQ(differences(expected, runParallelPlaced(made.member, engineSettings(setting), refuseAt)), "")
                << named(setting) << " refused at " << refuseAt << ", placed";
        }
    }
}

// A member of blocks far smaller than a chunk, cut or damaged near its end: every block start of
// the last chunks leads to the same fault, which a guess stops at after two of them.
TEST(ParallelLane, SmallBlocksCutOrDamagedNearTheEnd) {
    BitWriter writer;
    Bytes content;
    addDynamicBlocks(writer, content, 5, 400, 40);
    writeFixedBlock(writer, true, {literal('.')});
    content.push_back('.');
    const Bytes member = gzipMember(writer.finish(), content);
    std::vector<Bytes> inputs;
    for (const size_t cut : {size_t{9}, size_t{12}, size_t{100}, size_t{3000}, member.size() / 3}) {
        inputs.emplace_back(member.begin(), member.end() - static_cast<std::ptrdiff_t>(cut));
    }
    for (const size_t back : {size_t{30}, size_t{700}, size_t{5000}}) {
        Bytes damaged = member;
        damaged[damaged.size() - back] ^= 0x10;
        inputs.push_back(damaged);
    }
    for (const Bytes &input : inputs) {
        const MembersRun expected = runSequential(input);
        ASSERT_NE(expected.report.status, qxungz::MEMBERS_OK);
        for (const Setting &setting : settings()) {
            EXPECT_EQ(differences(expected, runParallel(input, engineSettings(setting))), "")
                << named(setting) << " size " << input.size();
            EXPECT_EQ(differences(expected, runParallelPlaced(input, engineSettings(setting))), "")
                << named(setting) << " size " << input.size() << ", placed";
        }
    }
}

struct CountedStop {
    std::atomic<uint32_t> asked{0};
    uint32_t after;

    static bool requested(void *context) {
        auto &self = *static_cast<CountedStop *>(context);
        return self.asked.fetch_add(1) >= self.after;
    }
};

// A stop while this thread decodes alone ends the member as a failing source does: truncated at
// its offset, with part of its bytes.
TEST(ParallelLane, AStopInsideAStretchEndsIt) {
    const Member made = mixedMember(After::DYNAMIC);
    for (const uint32_t after : {0u, 3u, 10u}) {
        for (const Setting &setting : {Setting{4, 4096, 1, false}, Setting{2, 300, 1000, false}}) {
            CountedStop stop;
            stop.after = after;
            qxungz::ParallelSettings engine = engineSettings(setting);
            engine.stop = qxungz::StopInput{CountedStop::requested, &stop};
            const MembersRun run = runParallel(made.member, engine);
            EXPECT_EQ(run.report.status, qxungz::MEMBERS_TRUNCATED) << named(setting) << " after " << after;
            EXPECT_EQ(run.report.offset, 0u);
            ASSERT_LE(run.output.size(), made.content.size());
            EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), made.content.begin())) << after;
        }
    }
}

} // namespace
