// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/randomMember.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// Compresses generated data with zlib into gzip members, decodes them and checks that the input
// comes back unchanged. Generators with fixed seeds make text, records, noise and repeats;
// inputsOfSizes builds one input of each kind for each size. The tests cross these inputs with
// levels, strategies and ways of handing out the source, and pass each combination to
// expectRoundTrip, which compresses, decodes and compares.
Bytes compress(const Bytes &data, int level, int strategy) {
    z_stream stream{};
    // 31 is a window of 15 bits plus 16, which asks zlib for a gzip wrapper instead of its own.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 31, 8, strategy), Z_OK);
    // deflateBound needs the initialised stream, as its answer depends on level and strategy. With
    // that much room a single Z_FINISH call must reach Z_STREAM_END.
    Bytes out(deflateBound(&stream, data.size()) + 64);
    // zlib declares next_in without const by default, but deflate only reads from it.
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Appends whole random words until the size is reached, then cuts, so the last word may be
// incomplete. The small vocabulary gives the encoder plenty of short matches.
Bytes textData(size_t size, uint64_t seed) {
    static const char *const WORDS[] = {"the ",    "window ", "of ",    "thirty-two ", "kilobytes ", "holds ",
                                        "every ",  "byte ",   "that ",  "a ",          "copy ",      "may ",
                                        "reach, ", "and ",    "codes ", "decode ",     "into ",      "symbols.\n"};
    TestRandom random(seed);
    Bytes data;
    while (data.size() < size) {
        const char *word = WORDS[random.below(sizeof WORDS / sizeof WORDS[0])];
        data.insert(data.end(), word, word + std::char_traits<char>::length(word));
    }
    data.resize(size);
    return data;
}

// Little-endian records with slowly changing fields, like tables in a binary file.
Bytes binaryData(size_t size, uint64_t seed) {
    TestRandom random(seed);
    Bytes data;
    uint32_t counter = 0;
    while (data.size() < size) {
        counter += random.below(5);
        // One record is 16 bytes: a counter that grows by 0 to 4, a value derived from it, a small
        // random number and a constant. A counter of 2 gives 2 and 13 in the first two fields.
        const uint32_t fields[4] = {counter, counter * 3 + 7, random.below(16), 0xFFFF0000u};
        for (uint32_t field : fields) {
            for (int shift = 0; shift < 32; shift += 8) {
                // Lowest byte first, so 0xFFFF0000 is stored as 00 00 FF FF.
                data.push_back(static_cast<uint8_t>(field >> shift));
            }
        }
    }
    // Records are appended whole: 100 bytes take 7 records, 112 bytes, and lose the last 12 here.
    data.resize(size);
    return data;
}

// Runs and repeats at long distances, so that matches reach far back in the window.
Bytes repetitiveData(size_t size, uint64_t seed) {
    TestRandom random(seed);
    const Bytes motif = randomBytes(1000, static_cast<uint32_t>(seed));
    Bytes data;
    while (data.size() < size) {
        if (random.chance(1, 3)) {
            data.insert(data.end(), random.between(1, 600), static_cast<uint8_t>(random.below(3)));
        } else {
            // The start is below the motif's size, so at least one byte is added and the loop
            // always advances. Tails of the same motif match earlier copies, however much was put
            // between them.
            const size_t start = random.below(static_cast<uint32_t>(motif.size()));
            data.insert(data.end(), motif.begin() + static_cast<std::ptrdiff_t>(start), motif.end());
        }
    }
    data.resize(size);
    return data;
}

struct Input {
    std::string name;
    Bytes data;
};

// The order is fixed, four kinds for each size, and the tests rely on it when they pick the
// chunking by index. The size also serves as the seed.
std::vector<Input> inputsOfSizes(const std::vector<size_t> &sizes) {
    std::vector<Input> inputs;
    for (size_t size : sizes) {
        const std::pair<const char *, Bytes> made[] = {{"text", textData(size, size)},
                                                       {"binary", binaryData(size, size)},
                                                       {"random", randomBytes(size, static_cast<uint32_t>(size))},
                                                       {"repetitive", repetitiveData(size, size)}};
        for (const auto &[kind, data] : made) {
            std::string name(kind);
            name += ' ';
            name += std::to_string(size);
            inputs.push_back({name, data});
        }
    }
    return inputs;
}

std::vector<Input> smallInputs() {
    // 32767 to 32769 lie around the 32 KiB window. With the two inputs added below there are 18.
    std::vector<Input> inputs = inputsOfSizes({100, 32767, 32768, 32769});
    inputs.push_back({"empty", {}});
    inputs.push_back({"one byte", {'x'}});
    return inputs;
}

// Sizes around later multiples of the window, for fewer levels.
std::vector<Input> mediumInputs() { return inputsOfSizes({65535, 65536, 65537, 3 * 32768 + 1}); }

// The strategies steer zlib to different block contents: Z_HUFFMAN_ONLY makes no matches, Z_RLE
// only matches at distance one, and Z_FIXED no dynamic codes.
const std::vector<std::pair<int, const char *>> STRATEGIES = {{Z_DEFAULT_STRATEGY, "default"},
                                                              {Z_FILTERED, "filtered"},
                                                              {Z_HUFFMAN_ONLY, "huffman only"},
                                                              {Z_RLE, "rle"},
                                                              {Z_FIXED, "fixed"}};

// A failed ASSERT leaves only this helper, so the caller's loops go on with the next case; the
// name tells which one failed.
void expectRoundTrip(const Bytes &data, int level, int strategy, const std::string &name, Chunking chunking) {
    SourceOptions options;
    options.chunking = chunking;
    const Outcome outcome = decodeMember(compress(data, level, strategy), options);
    ASSERT_EQ(outcome.result, QXUNGZ_OK) << name;
    ASSERT_EQ(outcome.output.size(), data.size()) << name;
    // Compared inside EXPECT_TRUE, so that a failure does not print both buffers.
    EXPECT_TRUE(outcome.output == data) << name;
}

TEST(ZlibRoundTrip, EveryLevelAndStrategy) {
    const std::vector<Input> inputs = smallInputs();
    for (const auto &[strategy, strategyName] : STRATEGIES) {
        for (int level = 1; level <= 9; ++level) {
            // Indexes 0, 5, 10 and 15 get random chunking: text of 100 bytes, binary of 32767,
            // random of 32768 and repetitive of 32769.
            for (size_t i = 0; i < inputs.size(); ++i) {
                // Chunking varies with the case, so each mode meets every kind of data.
                const Chunking chunking = i % 5 == 0 ? Chunking::Random : Chunking::Whole;
                expectRoundTrip(inputs[i].data, level, strategy,
                                inputs[i].name + ", level " + std::to_string(level) + ", " + strategyName, chunking);
            }
        }
    }
}

TEST(ZlibRoundTrip, WindowMultiples) {
    const std::vector<Input> inputs = mediumInputs();
    for (const auto &[strategy, strategyName] : STRATEGIES) {
        for (int level : {1, 6, 9}) {
            for (size_t i = 0; i < inputs.size(); ++i) {
                // Of the 16 inputs, 0, 3, 6, 9, 12 and 15 are read in random chunks, which again
                // touches all four kinds.
                const Chunking chunking = i % 3 == 0 ? Chunking::Random : Chunking::Whole;
                expectRoundTrip(inputs[i].data, level, strategy,
                                inputs[i].name + ", level " + std::to_string(level) + ", " + strategyName, chunking);
            }
        }
    }
}

TEST(ZlibRoundTrip, StoredAtLevelZero) {
    std::vector<Input> inputs = smallInputs();
    for (Input &input : mediumInputs()) {
        // The temporary vector lives until the loop ends and nothing else reads it, so its inputs
        // can be moved out.
        inputs.push_back(std::move(input));
    }
    for (const Input &input : inputs) {
        expectRoundTrip(input.data, 0, Z_DEFAULT_STRATEGY, input.name + ", level 0", Chunking::Random);
    }
}

TEST(ZlibRoundTrip, LargeInputs) {
    const size_t size = 2 * 1024 * 1024 + 12345;
    const std::vector<Input> inputs = {{"text", textData(size, 1)},
                                       {"binary", binaryData(size, 2)},
                                       {"random", randomBytes(size, static_cast<uint32_t>(3))},
                                       {"repetitive", repetitiveData(size, 4)}};
    for (const Input &input : inputs) {
        // Five chosen pairs instead of the full product keep this at 20 round trips of about 2 MiB
        // each.
        for (const auto &[level, strategy] : std::vector<std::pair<int, int>>{
                 {1, Z_DEFAULT_STRATEGY}, {9, Z_FILTERED}, {6, Z_HUFFMAN_ONLY}, {4, Z_RLE}, {6, Z_FIXED}}) {
            expectRoundTrip(input.data, level, strategy,
                            "large " + input.name + ", level " + std::to_string(level) + ", strategy " +
                                std::to_string(strategy),
                            level == 9 ? Chunking::Random : Chunking::Whole);
        }
    }
}

} // namespace
