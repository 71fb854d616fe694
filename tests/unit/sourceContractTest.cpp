// SPDX-License-Identifier: MIT
// Sources that break their contract: the call must stay in bounds, end, and give a sane result.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/deflateWriter.h"
#include "support/testHost.h"

namespace {

using qxtest::Bytes;

// The largest read the tests accept from the library, and the size they expect when a new fill
// begins.
constexpr uint32_t INPUT_BUFFER_SIZE = 32768;

// A member several fills long: stored text then a fixed block of copies.
const Bytes &original() {
    // Built on first use and shared by the tests, which compare against it without changing it.
    static const Bytes bytes = [] {
        Bytes b;
        for (uint32_t i = 0; i < 70000; ++i) {
            // The step of 7 alone would repeat after 10 bytes; i / 11 shifts the pattern by one
            // after each 11. So i = 1 gives index 7, 'h', and i = 11 gives (77 + 1) % 10 = 8, 'i'.
            // The 70000 bytes come to more than two windows.
            b.push_back(static_cast<uint8_t>("abcdefghij"[(i * 7 + i / 11) % 10]));
        }
        return b;
    }();
    return bytes;
}
// Two stored blocks of 30000 and 5000 bytes, then a final fixed block that codes the other 35000
// bytes as one literal each. These literals take 8 bits, so the member is about as long as the
// text, some 70,000 bytes, and needs several fills of the input buffer.
const Bytes &member() {
    static const Bytes bytes = [] {
        qxtest::BitWriter writer;
        const Bytes &data = original();
        const size_t half = data.size() / 2;
        qxtest::writeStoredBlock(writer, false, Bytes(data.begin(), data.begin() + 30000));
        qxtest::writeStoredBlock(writer, false,
                                 Bytes(data.begin() + 30000, data.begin() + static_cast<std::ptrdiff_t>(half)));
        std::vector<qxtest::Token> tokens;
        for (size_t i = half; i < data.size(); ++i) {
            tokens.push_back(qxtest::literal(data[i]));
        }
        qxtest::writeFixedBlock(writer, true, tokens);
        return qxtest::gzipMember(writer.finish(), data);
    }();
    return bytes;
}

// Honest reads of at most chunk bytes.
int32_t honest(size_t &offset, uint8_t *buffer, uint32_t size, uint32_t chunk) {
    // The offset must not be past the end of the member, or this subtraction would wrap to a huge
    // count.
    const size_t left = member().size() - offset;
    // The smallest of three limits: what is left, the room offered and the chunk. At the end of
    // the member it is 0, which tells the library that the input is over.
    const size_t take = std::min<size_t>({left, size, chunk});
    std::memcpy(buffer, member().data() + offset, take);
    offset += take;
    return static_cast<int32_t>(take);
}

// One way for a source to misbehave. The same test body runs each of them, so a new breach needs
// just an entry in the list below.
struct Breach {
    const char *name;
    // Whether the call may still succeed: the source delivered the whole member unharmed.
    bool mayDecode;
    // Stands in for the source's read. offset is the position in the member and survives between
    // calls; call is the number of this read, starting at 1.
    std::function<int32_t(size_t &offset, uint8_t *buffer, uint32_t size, uint32_t call)> read;
};

class SourceContract : public testing::TestWithParam<Breach> {};

// Wraps the breach in a read function that checks the library's side of the contract, then looks
// at how the call ended. A refusal is fine for each breach; a success has to be both permitted and
// complete.
TEST_P(SourceContract, StaysInBoundsAndEnds) {
    const Breach &breach = GetParam();
    uint32_t calls = 0;
    bool sizeOutOfRange = false;
    qxtest::SourceOptions options;
    options.read = [&](size_t &offset, uint8_t *buffer, uint32_t size) {
        // Gathered in a flag and checked after the call, so one bad size stays recorded however
        // many good ones follow. Both comparisons are evaluated before |= combines them with the
        // flag.
        sizeOutOfRange |= size == 0 || size > INPUT_BUFFER_SIZE;
        // Every byte the library offers is written to, so ASan catches a room larger than the buffer.
        std::memset(buffer, 0x5A, size);
        // An upper limit that turns an endless loop into a failed test instead of a hang. The
        // slowest breach here needs some 40000 reads, far below it.
        if (++calls > 1'000'000) {
            return 0; // never reached unless the call loops on the source
        }
        return breach.read(offset, buffer, size, calls);
    };
    const qxtest::Outcome outcome = qxtest::decodeMember(member(), options);
    EXPECT_LT(calls, 1'000'000u) << "the call kept reading";
    EXPECT_FALSE(sizeOutOfRange);
    // The two bounds rely on the result codes being consecutive values, with QXUNGZ_OK the lowest
    // and QXUNGZ_ERROR_DATA the highest.
    EXPECT_GE(outcome.result, QXUNGZ_OK);
    EXPECT_LE(outcome.result, QXUNGZ_ERROR_DATA);
    // Whatever the source did, the last thing called on it must be its finish function.
    EXPECT_EQ(outcome.calls.back().kind, 'f');
    // With a source like these a success proves little by itself, so the output is compared byte
    // for byte. After a refusal no output file may be left behind.
    if (outcome.result == QXUNGZ_OK) {
        EXPECT_TRUE(breach.mayDecode) << "decoded from a source that broke its contract";
        EXPECT_EQ(outcome.output, original());
    } else {
        EXPECT_FALSE(outcome.outputExists);
    }
}

INSTANTIATE_TEST_SUITE_P(Breaches, SourceContract,
                         testing::Values(Breach{"claimsMoreThanAsked", false,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t) {
                                                    // Real data goes into the buffer, but the count
                                                    // claimed is one too high: 32769 for a room of
                                                    // 32768. Believing it would mean reading one byte
                                                    // past the room.
                                                    honest(offset, buffer, size, size);
                                                    return static_cast<int32_t>(size) + 1;
                                                }},
                                         Breach{"claimsMoreThanAskedMidStream", false,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t call) {
                                                    // Seven reads behave, with at most 5000 bytes each,
                                                    // so the false count arrives while decoding is under
                                                    // way. The buffer is filled properly on that call
                                                    // too; only the count is wrong.
                                                    const int32_t got = honest(offset, buffer, size, 5000);
                                                    return call < 8 ? got : INT32_MAX;
                                                }},
                                         Breach{"returnsBelowMinusOne", false,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t call) {
                                                    // After 19 good reads, at most 19 * 999 = 18981
                                                    // bytes, the most negative count possible. Treated
                                                    // as unsigned or added to a length it would become a
                                                    // huge number.
                                                    return call < 20 ? honest(offset, buffer, size, 999) : INT32_MIN;
                                                }},
                                         Breach{"returnsMinusTwoAtTheEnd", true,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t) {
                                                    // The one breach that may succeed: the whole member
                                                    // has been handed over by the time -2 replaces the 0
                                                    // that marks the end.
                                                    const int32_t got = honest(offset, buffer, size, 4096);
                                                    return got == 0 ? -2 : got;
                                                }},
                                         Breach{"claimsBytesItNeverWrote", false,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t call) {
                                                    // Honest at first, then a count for bytes that are not there (the
                                                    // room keeps what was last put in it), then the end.
                                                    if (call < 4) {
                                                        // Three good reads, up to 9000 bytes, take the
                                                        // decoder past the header and into the first stored
                                                        // block.
                                                        return honest(offset, buffer, size, 3000);
                                                    }
                                                    // Reads 4 to 199 claim up to 777 bytes each without
                                                    // writing them, so the decoder sees the 0x5A filler
                                                    // that the test put in the room. From read 200 on
                                                    // the source reports its end.
                                                    return call < 200
                                                               ? static_cast<int32_t>(std::min<uint32_t>(size, 777))
                                                               : 0;
                                                }},
                                         Breach{"claimsTheWholeRoomFromTheStart", false,
                                                [](size_t &, uint8_t *, uint32_t size, uint32_t call) {
                                                    // Claims 99 full rooms and writes nothing, so the
                                                    // input is 0x5A from its first byte and does not
                                                    // start like a gzip member.
                                                    return call < 100 ? static_cast<int32_t>(size) : 0;
                                                }},
                                         Breach{"endsEarlyThenZeroForever", false,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t) {
                                                    // The check comes before the read, so the source
                                                    // stops at most 999 bytes past the middle of the
                                                    // member. The library must take the repeated 0 as
                                                    // the end and report the member as cut short.
                                                    return offset >= member().size() / 2
                                                               ? 0
                                                               : honest(offset, buffer, size, 1000);
                                                }},
                                         Breach{"oneByteThenErrorForever", false,
                                                [](size_t &offset, uint8_t *buffer, uint32_t size, uint32_t call) {
                                                    // 39999 single bytes, a little over half of the
                                                    // member, and then -1 on each further read. Ending
                                                    // needs the library to give up on errors as it does
                                                    // on 0.
                                                    return call < 40000 ? honest(offset, buffer, size, 1) : -1;
                                                }}),
                         [](const testing::TestParamInfo<Breach> &info) { return std::string(info.param.name); });

// After the source said it has no more, asking again is pointless and may block a pipe.
TEST(SourceContractEnd, IsNotAskedAgainAndAgainAfterTheEnd) {
    // 40000 bytes reach past the two stored blocks, so the cut falls inside the fixed block.
    Bytes truncated(member().begin(), member().begin() + 40000);
    uint32_t afterEnd = 0;
    qxtest::SourceOptions options;
    options.read = [&](size_t &offset, uint8_t *buffer, uint32_t size) {
        const size_t take = std::min<size_t>(truncated.size() - offset, size);
        // Counts the reads answered with 0, that is, those made when nothing was left.
        afterEnd += take == 0;
        std::memcpy(buffer, truncated.data() + offset, take);
        offset += take;
        return static_cast<int32_t>(take);
    };
    const qxtest::Outcome outcome = qxtest::decodeMember(truncated, options);
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
    EXPECT_FALSE(outcome.outputExists);
    // Two are allowed: the one that reports the end and one more from a later fill.
    EXPECT_LE(afterEnd, 2u);
}

// -1 ends a fill like 0 and the bytes gathered are used; the next fill asks again. A source
// that carries on after it gives the whole member, which the trailer then vouches for.
TEST(SourceContractEnd, AReadErrorEndsOnlyItsFill) {
    // errorAt is the number of the read that returns -1, counted from 1. carriesOn tells whether
    // the source delivers the rest afterwards or has nothing more.
    struct Case {
        uint32_t errorAt;
        bool carriesOn;
        int32_t result;
    };
    // An error at read 1 leaves the first fill empty, without even a header, so the call fails
    // although more would come. At read 3 or 10 there are bytes to go on with, and the result
    // depends on whether the rest arrives.
    for (const Case &c : {Case{1, true, QXUNGZ_ERROR_DATA}, Case{3, true, QXUNGZ_OK}, Case{10, true, QXUNGZ_OK},
                          Case{3, false, QXUNGZ_ERROR_DATA}, Case{10, false, QXUNGZ_ERROR_DATA}}) {
        SCOPED_TRACE("error at read " + std::to_string(c.errorAt) + (c.carriesOn ? ", then more" : ", then nothing"));
        uint32_t calls = 0;
        qxtest::SourceOptions options;
        options.read = [&](size_t &offset, uint8_t *buffer, uint32_t size) {
            ++calls;
            // Returns before the offset moves, so the error loses no bytes and the next read
            // continues exactly where the last one stopped.
            if (calls == c.errorAt) {
                return -1;
            }
            return calls > c.errorAt && !c.carriesOn ? 0 : honest(offset, buffer, size, 1000);
        };
        const qxtest::Outcome outcome = qxtest::decodeMember(member(), options);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.outputExists, c.result == QXUNGZ_OK);
        if (c.result == QXUNGZ_OK) {
            EXPECT_TRUE(outcome.output == original());
            // The read after the error starts a new fill: it asks for the whole buffer.
            const auto afterError = std::find_if(outcome.calls.begin(), outcome.calls.end(),
                                                 [](const qxtest::SourceCall &call) { return call.result == -1; });
            ASSERT_NE(afterError, outcome.calls.end());
            // Checked before the next line looks at the read after the error, which would
            // otherwise be past the end of the list.
            ASSERT_NE(afterError + 1, outcome.calls.end());
            // With the error at read 3, 2000 bytes had been gathered. Carrying on with that fill
            // would ask for the 30768 bytes of room left; a new fill asks for 32768.
            EXPECT_EQ((afterError + 1)->size, INPUT_BUFFER_SIZE);
        }
    }
}

// A first fill that ends inside the fixed header leaves its last bytes (XFL, OS) to the next
// fill; they are passed over there, not taken for compressed data.
TEST(SourceContractEnd, AFirstFillEndingInsideTheHeaderStillSkipsIt) {
    // The fixed gzip header is 10 bytes, with XFL at offset 8 and OS at offset 9. A first fill of
    // 8 bytes leaves both for later, one of 9 leaves OS.
    for (uint32_t firstFill : {8u, 9u}) {
        // Flag 0x08 announces a file name after the fixed header. With it the decoder has to skip
        // the left-over bytes first and then the name, in that order.
        for (uint8_t flags : {uint8_t{0}, uint8_t{0x08}}) {
            SCOPED_TRACE("first fill " + std::to_string(firstFill) + " flags " + std::to_string(flags));
            Bytes data = member();
            if (flags != 0) {
                const Bytes name = {'n', 'a', 'm', 'e', 0};
                data[3] = flags;
                // The name goes in at offset 10, right behind the fixed header, and its closing
                // zero marks where the deflate data begins.
                data.insert(data.begin() + 10, name.begin(), name.end());
            }
            uint32_t calls = 0;
            qxtest::SourceOptions options;
            options.read = [&](size_t &offset, uint8_t *buffer, uint32_t size) {
                ++calls;
                // The -1 on the second read ends the first fill. Without it the library could go
                // on reading into the same fill and have the whole header at once.
                if (calls == 2) {
                    return -1;
                }
                // The first read gives exactly the 8 or 9 bytes under test; those after the error
                // give up to 5000.
                const size_t take = std::min<size_t>({data.size() - offset, size, calls == 1 ? firstFill : 5000u});
                std::memcpy(buffer, data.data() + offset, take);
                offset += take;
                return static_cast<int32_t>(take);
            };
            const qxtest::Outcome outcome = qxtest::decodeMember(data, options);
            EXPECT_EQ(outcome.result, QXUNGZ_OK);
            EXPECT_TRUE(outcome.output == original());
        }
    }
}

TEST(SourceContractEnd, BeginFailingEndsTheCallBeforeAnyRead) {
    qxtest::SourceOptions options;
    options.beginFails = true;
    const qxtest::Outcome outcome = qxtest::decodeMember(member(), options);
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_RESOURCE);
    EXPECT_FALSE(outcome.outputExists);
    // A begin entry followed directly by a finish entry: no read in between, and finish is still
    // called although begin failed.
    EXPECT_EQ(outcome.calls, (std::vector<qxtest::SourceCall>{{'b', 0, 0}, {'f', 0, 0}}));
}

// A source may leave out its finish function; the library then has to skip that call and still
// return the whole output.
TEST(SourceContractEnd, NoFinishFunctionIsFine) {
    for (qxtest::Chunking chunking : qxtest::allChunkings()) {
        qxtest::SourceOptions options;
        options.chunking = chunking;
        options.nullFinish = true;
        const qxtest::Outcome outcome = qxtest::decodeMember(member(), options);
        EXPECT_EQ(outcome.result, QXUNGZ_OK) << qxtest::chunkingName(chunking);
        EXPECT_EQ(outcome.output, original());
    }
}

} // namespace
