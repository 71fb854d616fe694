// SPDX-License-Identifier: MIT
// The fast decode loop must be invisible: every compiled variant of it, against the step-by-step
// loop, gives the same result, the same bytes, and the same reads and writes in the same order.
#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "inflate/fastDecode.h"
#include "support/embeddedFixtures.h"
#include "support/platformHooks.h"
#include "support/randomMember.h"
#include "support/seedCorpus.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

struct Variant {
    const char *name;
    int32_t loop;
};

// The reference first; a variant this processor cannot run is left out.
std::vector<Variant> variants() {
    std::vector<Variant> all = {{"exact", qxungz::FAST_LOOP_OFF}, {"baseline", qxungz::FAST_LOOP_BASELINE}};
    if (qxungz::fastLoopAvailable(qxungz::FAST_LOOP_BMI2)) {
        all.push_back({"bmi2", qxungz::FAST_LOOP_BMI2});
    }
    return all;
}

// Every source call and every write, in the order they were made: a write is recorded with the
// number of source calls before it.
struct Event {
    char kind; // 'b', 'r', 'f' as the source records them, 'w' for a write
    uint32_t size;
    int32_t result;
    bool operator==(const Event &) const = default;
};

struct Observed {
    Outcome outcome;
    std::vector<Event> events;
};

struct WriteRecord {
    size_t callsBefore;
    uint32_t size;
    int32_t result;
};

const TestSource *recordingSource = nullptr;
std::vector<WriteRecord> *recordedWrites = nullptr;
int32_t (*writeBehind)(int32_t, const void *, uint32_t) = nullptr;

int32_t recordingWrite(int32_t fd, const void *data, uint32_t length) {
    const int32_t result = writeBehind(fd, data, length);
    recordedWrites->push_back({recordingSource->calls.size(), length, result});
    return result;
}

std::string eventText(const std::vector<Event> &events) {
    std::string text;
    for (const Event &event : events) {
        text += event.kind + std::to_string(event.size) + "=" + std::to_string(event.result) + " ";
    }
    return text;
}

class FastPathDifferential : public PlatformSeamTest {
protected:
    Observed run(const Bytes &member, const SourceOptions &options, const Variant &variant) {
        qxungz::fastLoopOverride = variant.loop;
        installWriteScript();
        writeScript().asked.clear(); // a scripted failure counts the writes of this run
        writeScript().bytes.clear();
        writeBehind = qxungz::platformSeam.writeFile;
        qxungz::platformSeam.writeFile = recordingWrite;
        TempDir dir;
        TestSource source(member, options);
        std::vector<WriteRecord> writes;
        recordingSource = &source;
        recordedWrites = &writes;
        Observed observed;
        observed.outcome = decodeWith(source, dir.file("out"));
        qxungz::platformSeam.writeFile = writeBehind;
        recordingSource = nullptr;
        recordedWrites = nullptr;
        size_t next = 0;
        for (size_t call = 0; call <= source.calls.size(); ++call) {
            for (; next < writes.size() && writes[next].callsBefore == call; ++next) {
                observed.events.push_back({'w', writes[next].size, writes[next].result});
            }
            if (call < source.calls.size()) {
                const SourceCall &made = source.calls[call];
                observed.events.push_back({made.kind, made.size, made.result});
            }
        }
        qxungz::fastLoopOverride = qxungz::FAST_LOOP_AUTOMATIC;
        return observed;
    }

    void expectSame(const Bytes &member, const std::string &label) {
        const std::vector<Variant> all = variants();
        for (Chunking chunking : allChunkings()) {
            SourceOptions options;
            options.chunking = chunking;
            options.seed = static_cast<uint32_t>(member.size());
            const Observed exact = run(member, options, all[0]);
            for (size_t v = 1; v < all.size(); ++v) {
                const std::string where = label + " " + chunkingName(chunking) + " " + all[v].name;
                const Observed fast = run(member, options, all[v]);
                ASSERT_EQ(fast.outcome.result, exact.outcome.result) << where;
                ASSERT_EQ(fast.outcome.outputExists, exact.outcome.outputExists) << where;
                ASSERT_TRUE(fast.outcome.output == exact.outcome.output) << where;
                ASSERT_EQ(eventText(fast.events), eventText(exact.events)) << where;
            }
        }
    }

    void TearDown() override {
        qxungz::fastLoopOverride = qxungz::FAST_LOOP_AUTOMATIC;
        PlatformSeamTest::TearDown();
    }
};

TEST(FastPathVariants, BaselineRunsEverywhereAndAutomaticIsNoVariant) {
    EXPECT_TRUE(qxungz::fastLoopAvailable(qxungz::FAST_LOOP_OFF));
    EXPECT_TRUE(qxungz::fastLoopAvailable(qxungz::FAST_LOOP_BASELINE));
    EXPECT_FALSE(qxungz::fastLoopAvailable(qxungz::FAST_LOOP_AUTOMATIC));
    std::cout << "[          ] fast loop variants here:";
    for (const Variant &variant : variants()) {
        std::cout << " " << variant.name;
    }
    std::cout << "\n";
}

TEST_F(FastPathDifferential, RandomMembersAgreeInEveryChunking) {
    RandomMemberOptions options;
    options.bigOneIn = 4;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        const RandomMember random = makeRandomMember(seed, options);
        expectSame(random.member, "seed " + std::to_string(seed));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(FastPathDifferential, DamagedMembersAgreeToo) {
    // Flipped bits and cut ends reach invalid codes, bad distances and truncation in both loops;
    // in long members, also just after a flush point, where the write must come first.
    TestRandom random(99);
    RandomMemberOptions options;
    options.bigOneIn = 3;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        Bytes member = makeRandomMember(seed, options).member;
        if (random.chance(1, 2)) {
            const uint32_t at = random.between(10, static_cast<uint32_t>(member.size()) - 1);
            member[at] ^= static_cast<uint8_t>(1u << random.below(8));
        } else {
            member.resize(random.between(10, static_cast<uint32_t>(member.size()) - 1));
        }
        expectSame(member, "damaged seed " + std::to_string(seed));
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A fixed block of `placed` bytes (runs of one byte, then `literalTail` literals) and then the
// invalid literal/length code 286, with input to spare behind it.
Bytes badCodeAfter(uint32_t placed, uint32_t literalTail) {
    std::vector<Token> tokens = {literal('q')};
    uint32_t left = placed - 1 - literalTail;
    while (left >= 3) {
        const uint32_t length = left >= 261 ? 258 : left <= 258 ? left : left - 3;
        tokens.push_back(copy(length, 1));
        left -= length;
    }
    for (uint32_t i = 0; i < left + literalTail; ++i) {
        tokens.push_back(literal(static_cast<uint8_t>('a' + i % 26)));
    }
    BitWriter writer;
    writer.bits(1, 1);
    writer.bits(1, 2);
    const std::vector<uint32_t> lengths = fixedLiteralLengths();
    const std::vector<uint32_t> codes = canonicalCodes(lengths);
    const std::vector<uint32_t> distances = fixedDistanceLengths();
    const std::vector<uint32_t> distanceCodes = canonicalCodes(distances);
    for (const Token &token : tokens) {
        if (token.length == 0) {
            writer.code(codes[token.literal], lengths[token.literal]);
            continue;
        }
        const SymbolBits length = lengthSymbol(token.length);
        writer.code(codes[length.symbol], lengths[length.symbol]);
        writer.bits(length.extraValue, length.extraBits);
        writer.code(distanceCodes[0], distances[0]);
    }
    writer.code(codes[286], lengths[286]);
    for (uint32_t i = 0; i < 100; ++i) {
        writer.bits(0x5A, 8);
    }
    const Bytes deflate = writer.finish();
    return gzipMember(deflate, expandTokens(tokens));
}

TEST_F(FastPathDifferential, BadCodeJustAfterAFlushPointFollowsTheWrite) {
    // The step-by-step decoder writes the full window before it decodes the bad code.
    struct Case {
        uint32_t placed;
        uint32_t literalTail;
    };
    for (const Case c : {Case{32768, 0}, Case{32768, 6}, Case{32769, 0}, Case{32769, 3}, Case{32868, 0}, Case{33025, 0},
                         Case{65536, 0}, Case{65537, 1}}) {
        const std::string label = "placed " + std::to_string(c.placed) + " tail " + std::to_string(c.literalTail);
        const Bytes member = badCodeAfter(c.placed, c.literalTail);
        const Observed exact = run(member, SourceOptions{}, variants()[0]);
        EXPECT_EQ(exact.outcome.result, QXUNGZ_ERROR_DATA) << label;
        const std::vector<Event> full(c.placed / 32768, Event{'w', 32768, 32768});
        std::vector<Event> written;
        for (const Event &event : exact.events) {
            if (event.kind == 'w') {
                written.push_back(event);
            }
        }
        EXPECT_EQ(eventText(written), eventText(full)) << label;
        expectSame(member, label);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(FastPathDifferential, AFailedWriteEndsBothLoopsAlike) {
    // The first or second full window fails to write: both loops stop there, with the same
    // reads before it and no read after it.
    RandomMemberOptions options;
    options.bigOneIn = 1;
    uint32_t failed = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        const Bytes member = makeRandomMember(seed, options).member;
        for (uint32_t failAt : {1u, 2u}) {
            writeScript().failAt = failAt;
            failed += run(member, SourceOptions{}, variants()[0]).outcome.result != QXUNGZ_OK;
            expectSame(member, "seed " + std::to_string(seed) + " write " + std::to_string(failAt) + " fails");
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    writeScript().failAt = 0;
    EXPECT_GE(failed, 40u) << "too few members reach a failing write";
}

TEST_F(FastPathDifferential, CompressorFixturesAgree) {
    ASSERT_GE(std::size(EMBEDDED_FIXTURES), 9u);
    for (const EmbeddedFixture &fixture : EMBEDDED_FIXTURES) {
        expectSame(Bytes(fixture.member, fixture.member + fixture.memberSize), fixture.name);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(FastPathDifferential, FuzzCorpusAgrees) {
    // The corpus files start with the fuzz harness's two control bytes; the rest is the member,
    // sometimes with garbage after it.
    constexpr size_t CONTROL_BYTES = 2;
    const std::vector<std::string> files = corpusFiles();
    ASSERT_GE(files.size(), 40u) << "corpus at " << corpusDirectory().string();
    for (const std::string &name : files) {
        const Bytes bytes = readFile((corpusDirectory() / name).string());
        if (bytes.size() <= CONTROL_BYTES) {
            continue;
        }
        expectSame(Bytes(bytes.begin() + CONTROL_BYTES, bytes.end()), name);
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
