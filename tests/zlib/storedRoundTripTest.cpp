// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// zlib's gzip wrapper at level 0: stored blocks only. With flushEvery, a sync flush after
// every so many input bytes adds short and empty stored blocks.
Bytes storedGzip(const Bytes &data, size_t flushEvery = 0) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 0, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound does not count the flushes, so each gets 16 bytes more: 100000 bytes flushed
    // every 777 add 128 * 16 = 2048.
    Bytes out(deflateBound(&stream, data.size()) + 64 + (flushEvery ? data.size() / flushEvery * 16 : 0));
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    const size_t step = flushEvery != 0 ? flushEvery : data.size();
    // The body runs once even for empty data, where Z_FINISH must still write the header, a final
    // block and the trailer.
    do {
        const size_t take = std::min(step, data.size() - at);
        stream.next_in = const_cast<Bytef *>(data.data() + at);
        stream.avail_in = static_cast<uInt>(take);
        at += take;
        // The last piece is finished, not flushed: 100000 bytes in steps of 777 make 128 sync
        // flushes and one finish with 544 bytes.
        const int flush = at == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&stream, flush);
        EXPECT_TRUE(status == (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) << status;
        // The next pass replaces next_in, so input left over here would be lost.
        EXPECT_EQ(stream.avail_in, 0u);
    } while (at < data.size());
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Repeats a 45-character sentence, so byte 45 is 't' again.
Bytes text(size_t size) {
    static const std::string words = "the quick brown fox jumps over the lazy dog; ";
    Bytes bytes;
    while (bytes.size() < size) {
        bytes.push_back(static_cast<uint8_t>(words[bytes.size() % words.size()]));
    }
    return bytes;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. A flushEvery of 0 means no flushes.
struct RoundTripCase {
    const char *name;
    Bytes data;
    size_t flushEvery;
};

// A stored block holds at most 65535 bytes, so the case one byte larger needs a second block.
std::vector<RoundTripCase> cases() {
    return {
        {"empty", {}, 0},
        {"oneByte", {0x5A}, 0},
        {"text", text(5000), 0},
        {"random", randomBytes(20000, 1), 0},
        {"window", randomBytes(32768, 2), 0},
        {"largestBlockLessOne", randomBytes(65534, 3), 0},
        {"largestBlock", randomBytes(65535, 4), 0},
        {"largestBlockPlusOne", randomBytes(65536, 5), 0},
        {"threeWindows", randomBytes(3 * 32768, 6), 0},
        {"fourWindowsPlusOne", randomBytes(4 * 32768 + 1, 7), 0},
        {"syncFlushed", text(100000), 777},
        {"threeMegabytes", randomBytes(3 * 1024 * 1024 + 17, 8), 0},
    };
}

class StoredRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, Chunking>> {};

TEST_P(StoredRoundTrip, OutputEqualsTheInput) {
    const RoundTripCase &c = std::get<0>(GetParam());
    const Bytes member = storedGzip(c.data, c.flushEvery);
    // Stored data always grows by headers and trailer, while compressed text would shrink.
    ASSERT_GT(member.size(), c.data.size()) << "not stored";
    const Outcome outcome = decodeMember(member, chunked(std::get<1>(GetParam())));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_TRUE(outcome.output == c.data) << outcome.output.size() << " bytes instead of " << c.data.size();
}

// Runs each of the 12 cases with each chunking, as a test of its own.
INSTANTIATE_TEST_SUITE_P(Zlib, StoredRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::ValuesIn(allChunkings())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    chunkingName(std::get<1>(info.param));
                         });

} // namespace
