// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "entry/decoderState.h"
#include "entry/nextByte.h"
#include "support/deflateWriter.h"
#include "support/platformHooks.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Sample fixedSample(const std::string &text) {
    std::vector<Token> tokens;
    for (char c : text) {
        tokens.push_back(literal(static_cast<uint8_t>(c)));
    }
    BitWriter writer;
    writeFixedBlock(writer, true, tokens);
    return Sample{gzipMember(writer.finish(), bytesOf(text)), bytesOf(text)};
}

// Stored blocks of 40,000 bytes in all: more than one fill.
Sample storedSample(size_t size, uint32_t seed) {
    const Bytes data = randomBytes(size, seed);
    BitWriter writer;
    // The length field of a stored block has 16 bits, hence the step of 65535. The second
    // condition lets size 0 through once, so that an empty sample still gets its one final block.
    for (size_t at = 0; at < size || at == 0; at += 65535) {
        const size_t take = std::min<size_t>(65535, size - at);
        writeStoredBlock(writer, at + take >= size,
                         Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(at + take)));
        if (take == 0) {
            break;
        }
    }
    return Sample{gzipMember(writer.finish(), data), data};
}

// The calls expected when the entry fails after it has its state but before begin: finish alone,
// with no begin ahead of it.
std::vector<SourceCall> finishOnly() { return {{'f', 0, 0}}; }

// ---- Memory, begin and the order of the cleanup -----------------------------------------

class EntryHeap : public PlatformSeamTest {};

struct AllocationCase {
    const char *name;
    // Counts zero-filled allocations from 1, in the order state, input, window.
    uint32_t failZeroedAt;
    int32_t result;
    bool finishCalled;
};

class EntryAllocation : public PlatformSeamTest, public ::testing::WithParamInterface<AllocationCase> {};

// Without the state the entry returns before touching the source and reports an output error. Once
// the state exists, a failed buffer is a resource error and finish is still called. No case may
// reach begin, a read or the creation of the file.
TEST_P(EntryAllocation, FailureGivesItsResultWithoutFileOrSourceCall) {
    const AllocationCase &c = GetParam();
    installHeapScript();
    heapScript().failZeroedAt = c.failZeroedAt;
    const Outcome outcome = decodeMember(fixedSample("abc").member);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_FALSE(outcome.outputExists);
    EXPECT_EQ(outcome.calls, c.finishCalled ? finishOnly() : std::vector<SourceCall>{});
    // Whatever was allocated before the failing request must be given back, such as the state and
    // the input buffer when the window fails.
    EXPECT_EQ(heapScript().outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entry, EntryAllocation,
                         ::testing::Values(AllocationCase{"state", 1, QXUNGZ_ERROR_OUTPUT, false},
                                           AllocationCase{"input", 2, QXUNGZ_ERROR_RESOURCE, true},
                                           AllocationCase{"window", 3, QXUNGZ_ERROR_RESOURCE, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EntryHeap, StateAndBuffersAreZeroFilledWithTheirSizes) {
    installHeapScript();
    const Sample sample = fixedSample("zero");
    const Outcome outcome = decodeMember(sample.member);
    ASSERT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, sample.original);
    // Sizes in allocation order. The buffer sizes are plain numbers rather than the decoder's
    // constants, so changing a buffer makes this test fail until the numbers are changed with it.
    const std::vector<size_t> expected = {sizeof(qxungz::DecoderState), 32832, 66048};
    EXPECT_EQ(heapScript().zeroedSizes, expected);
    EXPECT_EQ(heapScript().outstanding(), 0);
}

TEST_F(EntryHeap, EveryResultReleasesEverything) {
    installHeapScript();
    const Sample good = fixedSample("all of it");
    // A gzip member ends in eight bytes, the CRC-32 and then the length, so this flips a bit in
    // the first CRC byte.
    const Bytes badCrc = flipped(good.member, good.member.size() - 8, 1);
    // The three members end the call at different points: success, a mismatch found after all data
    // is decoded, and input that stops after the two magic bytes.
    for (const Bytes &member : {good.member, badCrc, Bytes{0x1F, 0x8B}}) {
        decodeMember(member);
        EXPECT_EQ(heapScript().outstanding(), 0);
    }
    decodeMember(good.member, beginFailing());
    EXPECT_EQ(heapScript().outstanding(), 0);
}

TEST(Entry, BeginFailingEndsTheCallBeforeAnyRead) {
    for (bool nullFinish : {false, true}) {
        const Outcome outcome = decodeMember(fixedSample("x").member, beginFailing(nullFinish));
        EXPECT_EQ(outcome.result, QXUNGZ_ERROR_RESOURCE);
        EXPECT_FALSE(outcome.outputExists);
        std::vector<SourceCall> expected = {{'b', 0, 0}};
        // A failed begin does not excuse the entry from calling finish; only a null slot does. The
        // list holds no 'r', so nothing was read.
        if (!nullFinish) {
            expected.push_back({'f', 0, 0});
        }
        EXPECT_EQ(outcome.calls, expected);
    }
}

// Each result: finish comes exactly once, last, and nothing after it.
struct CleanupCase {
    const char *name;
    int32_t result;
};

// What watchedFinish needs to know. It sits in a global because the record's slot is a plain
// function pointer, which cannot carry captures.
struct FinishWatch {
    std::string path;
    InputFinishFunction original;
    bool existed;
};
FinishWatch finishWatch;

void QXUNGZ_CALL watchedFinish(InputSource *record) {
    // The file is looked at before the call is passed on. The original function must still run,
    // since it is what records the 'f' that the test counts.
    finishWatch.existed = fileExists(finishWatch.path);
    finishWatch.original(record);
}

class EntryCleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(EntryCleanup, FinishOnceLastThenTheFileGoesOnFailure) {
    const CleanupCase &c = GetParam();
    const Sample sample = fixedSample("cleanup");
    Bytes member = sample.member;
    SourceOptions options;
    TempDir dir;
    std::string path = dir.file("out");
    if (c.result == QXUNGZ_ERROR_DATA) {
        // The last byte is the top byte of the stored length, so all the data decodes and the
        // output is written before the mismatch shows.
        member = flipped(member, member.size() - 1, 0x40); // ISIZE
    } else if (c.result == QXUNGZ_ERROR_RESOURCE) {
        options.beginFails = true;
    } else if (c.result == QXUNGZ_ERROR_OUTPUT) {
        // The parent directory does not exist, so creating the file fails.
        path = dir.file("missing/out");
    }
    TestSource source(member, options);
    // The file must still be there when finish runs: it is deleted afterwards.
    finishWatch = FinishWatch{path, source.record.finish, false};
    source.record.finish = watchedFinish;
    const Outcome outcome = decodeWith(source, path);
    EXPECT_EQ(outcome.result, c.result);
    ASSERT_FALSE(outcome.calls.empty());
    EXPECT_EQ(outcome.calls.back().kind, 'f');
    EXPECT_EQ(source.count('f'), 1u);
    EXPECT_FALSE(source.calledAfterFinish);
    EXPECT_EQ(outcome.outputExists, c.result == QXUNGZ_OK);
    // On success and on bad data the file had been created and is still there during finish. With
    // a failed begin or a failed creation there was no file at that point.
    EXPECT_EQ(finishWatch.existed, c.result == QXUNGZ_OK || c.result == QXUNGZ_ERROR_DATA);
    if (c.result == QXUNGZ_OK) {
        EXPECT_EQ(outcome.output, sample.original);
    }
}

INSTANTIATE_TEST_SUITE_P(Entry, EntryCleanup,
                         ::testing::Values(CleanupCase{"ok", QXUNGZ_OK}, CleanupCase{"output", QXUNGZ_ERROR_OUTPUT},
                                           CleanupCase{"resource", QXUNGZ_ERROR_RESOURCE},
                                           CleanupCase{"data", QXUNGZ_ERROR_DATA}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Entry, NullFinishSlotIsNeverCalled) {
    const Sample sample = fixedSample("no finish");
    const Outcome outcome = decodeMember(sample.member, withoutFinish());
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, sample.original);
    EXPECT_EQ(outcome.calls.front().kind, 'b');
}

// ---- The output file ----------------------------------------------------------------------

TEST(Entry, ExistingOutputIsLeftAloneAndGivesOutputError) {
    TempDir dir;
    const std::string path = dir.file("taken");
    const Bytes before = bytesOf("someone else's bytes");
    // The file already there must survive unchanged. That rules out opening it for writing, and
    // also the cleanup that removes the output after a failure: it may delete only a file the call
    // itself created.
    writeFile(path, before);
    TestSource source(fixedSample("new").member);
    const Outcome outcome = decodeWith(source, path);
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_OUTPUT);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(source.count('f'), 1u);
}

TEST(Entry, BadHeaderIsRejectedBeforeTheOutputIsCreated) {
    // With the path taken, creating the output would give 1: 3 shows that no creation was tried.
    TempDir dir;
    const std::string path = dir.file("taken");
    writeFile(path, bytesOf("kept"));
    Bytes member = fixedSample("x").member;
    // Byte 2 of a gzip header is the compression method, and 8, deflate, is the value in use.
    member[2] = 7;
    TestSource source(member);
    EXPECT_EQ(decodeWith(source, path).result, QXUNGZ_ERROR_DATA);
    EXPECT_EQ(readFile(path), bytesOf("kept"));
}

#if !defined(_WIN32)
TEST(Entry, CreatedFileIsOwnerReadWriteOnly) {
    // A known mask keeps the result independent of the environment: a file created with 0666 would
    // show as 0644 here and not pass for 0600. The old mask goes back right after the call, before
    // an assertion can leave the test.
    const mode_t previous = umask(022);
    TempDir dir;
    const std::string path = dir.file("mode");
    TestSource source(fixedSample("mode").member);
    const Outcome outcome = decodeWith(source, path);
    umask(previous);
    ASSERT_EQ(outcome.result, QXUNGZ_OK);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits together with setuid, setgid
    // and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

TEST(Entry, ReservedArgumentsChangeNothing) {
    // 40,000 bytes need more than one fill, so the compared call lists contain several reads.
    const Sample sample = storedSample(40000, 5);
    std::vector<SourceCall> baseline;
    for (const auto &[first, second] :
         {std::pair<uint32_t, uint32_t>{0, 0}, {1, 0}, {0, 1}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 12345}}) {
        TempDir dir;
        TestSource source(sample.member);
        EXPECT_EQ(qxUnGz(&source.record, dir.file("out").c_str(), first, second), QXUNGZ_OK);
        EXPECT_EQ(readFile(dir.file("out")), sample.original);
        // The first pass, with both arguments 0, supplies the list that the later passes must
        // match call for call.
        if (baseline.empty()) {
            baseline = source.calls;
        }
        EXPECT_EQ(source.calls, baseline);
    }
}

// ---- Fills ----------------------------------------------------------------------------------

// A DecoderState over a test source, for driving nextByte and refillInput directly.
struct DirectState {
    std::vector<uint8_t> input = std::vector<uint8_t>(qxungz::INPUT_CAPACITY + qxungz::INPUT_TAIL, 0);
    std::vector<uint8_t> window = std::vector<uint8_t>(qxungz::WINDOW_ALLOCATION, 0);
    qxungz::DecoderState state{};
    explicit DirectState(TestSource &source) {
        state.input = input.data();
        state.window = window.data() + qxungz::WINDOW_SIZE;
        state.source = &source.record;
        // No output file is open, so this state suits only calls that take input.
        state.outputFd = -1;
    }
};

TEST(Fill, WholeChunkingFillsOnceAndRefillsOnlyForTheNextByte) {
    const Bytes data = randomBytes(40000, 9);
    TestSource source(data);
    DirectState direct(source);
    qxungz::DecoderState &state = direct.state;
    // refillInput both fills the buffer and hands out its first byte, which is why inputPos is
    // already 1 afterwards.
    EXPECT_EQ(qxungz::refillInput(state), data[0]);
    EXPECT_EQ(state.inputLength, 32768u);
    EXPECT_EQ(state.inputPos, 1u);
    for (size_t i = 1; i < 32768; ++i) {
        ASSERT_EQ(qxungz::nextByte(state), data[i]);
    }
    EXPECT_EQ(source.readSizes(), std::vector<uint32_t>{32768});
    EXPECT_EQ(qxungz::nextByte(state), data[32768]);
    EXPECT_EQ(state.inputLength, 7232u);
    // Each entry holds the size asked for and the result. The second fill gets the 40000 - 32768 =
    // 7232 bytes left, then asks for the remaining 32768 - 7232 = 25536 and gets 0, which ends the
    // fill but not yet the input.
    const std::vector<SourceCall> expected = {{'r', 32768, 32768}, {'r', 32768, 7232}, {'r', 25536, 0}};
    EXPECT_EQ(source.calls, expected);
    for (size_t i = 32769; i < 40000; ++i) {
        ASSERT_EQ(qxungz::nextByte(state), data[i]);
    }
    // The source has already returned 0, yet the flag stays clear until a byte is wanted that is
    // not there. That byte is delivered as 0, so callers must look at inputEnded to tell it from
    // data.
    EXPECT_FALSE(state.inputEnded);
    EXPECT_EQ(qxungz::nextByte(state), 0u);
    EXPECT_TRUE(state.inputEnded);
    const size_t reads = source.count('r');
    EXPECT_EQ(qxungz::nextByte(state), 0u);
    EXPECT_EQ(source.count('r'), reads) << "an ended source is asked again";
}

TEST(Fill, EachReadAsksForAllTheRoomLeft) {
    const Bytes data = randomBytes(33000, 10);
    TestSource source(data, chunked(Chunking::OneByte));
    DirectState direct(source);
    EXPECT_EQ(qxungz::refillInput(direct.state), data[0]);
    const std::vector<uint32_t> sizes = source.readSizes();
    ASSERT_EQ(sizes.size(), 32768u);
    for (uint32_t i = 0; i < sizes.size(); ++i) {
        // One byte arrives per read, so the requests run 32768, 32767 and so on down to 1. A full
        // buffer ends the fill without a further read of size 0.
        ASSERT_EQ(sizes[i], 32768 - i);
    }
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32768, direct.input.begin()));
}

// A read that reports more than it was asked for, or less than -1, ends the fill like an error.
class FillOutOfContract : public ::testing::TestWithParam<int64_t> {};

TEST_P(FillOutOfContract, EndsTheFillAndKeepsWhatCameBefore) {
    const int64_t bad = GetParam();
    int calls = 0;
    // Two good reads give 100 bytes of value 1 and 100 of value 2; the third gives the bad result.
    TestSource source({}, readingWith([&](size_t &, uint8_t *buffer, uint32_t size) -> int32_t {
                          ++calls;
                          if (calls <= 2) {
                              std::fill_n(buffer, 100, static_cast<uint8_t>(calls));
                              return 100;
                          }
                          // With 200 bytes in, the third read is asked for 32568, so a parameter
                          // of 1 reports 32569. The sum is made in 64 bits, and even 0x7FFF0000 +
                          // 32568 still fits the int32_t result.
                          return static_cast<int32_t>(bad < 0 ? bad : size + bad);
                      }));
    DirectState direct(source);
    // The bad result is not passed on as an error: the 200 good bytes are kept and the first of
    // them is returned. Three calls show that the fill stopped at once.
    EXPECT_EQ(qxungz::refillInput(direct.state), 1u);
    EXPECT_EQ(direct.state.inputLength, 200u);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(direct.input[199], 2);
}

// Negative: the result itself; positive: that many bytes more than asked.
INSTANTIATE_TEST_SUITE_P(Fill, FillOutOfContract, ::testing::Values(-1, -2, INT32_MIN, 1, 1000, 0x7FFF0000));

TEST(Fill, OutOfContractReadsInAWholeCallStayInBounds) {
    const Sample sample = storedSample(40000, 11);
    // 32769 is one more than the largest request a fill makes, so it is out of range for any read.
    for (int32_t bad : {-2, INT32_MIN, 32769, INT32_MAX}) {
        // The whole member, then a bad result instead of 0: the member is complete.
        Outcome outcome =
            decodeMember(sample.member, readingWith([&](size_t &offset, uint8_t *buffer, uint32_t size) {
                             const size_t take = std::min<size_t>(size, sample.member.size() - offset);
                             std::copy_n(sample.member.begin() + static_cast<std::ptrdiff_t>(offset), take, buffer);
                             offset += take;
                             // Every byte of the member has been handed over before the bad value
                             // appears, and a fill keeps what came before it, so the decoder has
                             // all it needs.
                             return take != 0 ? static_cast<int32_t>(take) : bad;
                         }));
        EXPECT_EQ(outcome.result, QXUNGZ_OK) << bad;
        EXPECT_EQ(outcome.output, sample.original);
        // A bad result in the middle cuts the member short.
        outcome =
            decodeMember(sample.member, readingWith([&](size_t &offset, uint8_t *buffer, uint32_t size) {
                             // The first read delivers 1000 bytes and the next one fails. The
                             // member is then treated as cut short, which is a data error and not
                             // a resource error, and the partly written output is removed.
                             if (offset >= 1000) {
                                 return bad;
                             }
                             const uint32_t take = std::min<uint32_t>(size, 1000);
                             std::copy_n(sample.member.begin() + static_cast<std::ptrdiff_t>(offset), take, buffer);
                             offset += take;
                             return static_cast<int32_t>(take);
                         }));
        EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA) << bad;
        EXPECT_FALSE(outcome.outputExists);
    }
}

struct FillMode {
    Chunking chunking;
    // Makes the source end with an error instead of a plain end. That must not matter here, since
    // the whole member has been delivered by then.
    bool errorAtEnd;
};

class FillModes : public ::testing::TestWithParam<FillMode> {};

TEST_P(FillModes, SameOutputWhateverTheChunksAndTheEnd) {
    // The sample is larger than one fill, so chunk borders and fill borders fall inside the stored
    // data.
    const Sample sample = storedSample(40000, 12);
    const Outcome outcome = decodeMember(sample.member, chunked(GetParam().chunking, GetParam().errorAtEnd));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, sample.original);
}

INSTANTIATE_TEST_SUITE_P(Fill, FillModes,
                         ::testing::Values(FillMode{Chunking::Whole, false}, FillMode{Chunking::Whole, true},
                                           FillMode{Chunking::OneByte, false}, FillMode{Chunking::OneByte, true},
                                           FillMode{Chunking::Random, false}, FillMode{Chunking::Random, true}),
                         [](const auto &info) {
                             // Each chunking appears twice, and test names within a suite must
                             // differ; the suffix keeps the two apart.
                             return chunkingName(info.param.chunking) + (info.param.errorAtEnd ? "ErrorAtEnd" : "");
                         });

} // namespace
