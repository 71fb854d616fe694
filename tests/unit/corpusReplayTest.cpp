// SPDX-License-Identifier: MIT
// Replays every file of fuzz/corpus with the fuzz target's checks, under each read pattern.
// Seeds named "bad-..." must be refused; the other seeds from compressors and the bit writer
// must decode; findings of the fuzzer ("finding-...") only have to keep every promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/fuzzCase.h"
#include "support/seedCorpus.h"
#include "support/testHost.h"

namespace {

using qxtest::corpusDirectory;
using qxtest::corpusFiles;

std::string testName(const testing::TestParamInfo<std::string> &info) {
    std::string name = info.param;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class CorpusReplay : public testing::TestWithParam<std::string> {};

TEST(CorpusReplayDirectory, HoldsTheSeeds) {
    const std::vector<std::string> files = corpusFiles();
    EXPECT_GE(files.size(), 40u) << "corpus at " << corpusDirectory().string() << " is missing or unlistable";
}

TEST_P(CorpusReplay, KeepsEveryPromise) {
    const std::string &name = GetParam();
    const std::vector<uint8_t> bytes = qxtest::readFile((corpusDirectory() / name).string());
    ASSERT_GE(bytes.size(), qxfuzz::CONTROL_BYTES) << name;
    const bool refused = name.find("bad-") != std::string::npos;
    const bool finding = name.rfind("finding-", 0) == 0;

    qxtest::TempDir dir;
    const std::string output = dir.file("out");
    const qxfuzz::CaseResult recorded = qxfuzz::runCase(bytes.data(), bytes.size(), output);
    EXPECT_EQ(recorded.failure, "") << "as recorded, result " << recorded.result;

    // The same member under every read pattern and either loop variant, without faults, with the
    // recorded end and padding.
    for (uint8_t pattern = 0; pattern < 8; ++pattern) {
        std::vector<uint8_t> variant = bytes;
        variant[0] =
            static_cast<uint8_t>((variant[0] & 0x4C) | (pattern & 3) | (pattern >= 4 ? qxfuzz::MODE_BMI2_VARIANT : 0));
        const qxfuzz::CaseResult outcome = qxfuzz::runCase(variant.data(), variant.size(), output);
        EXPECT_EQ(outcome.failure, "") << "read pattern " << int(pattern) << ", result " << outcome.result;
        if (refused) {
            EXPECT_NE(outcome.result, QXUNGZ_OK) << "read pattern " << int(pattern);
        } else if (!finding) {
            EXPECT_EQ(outcome.result, QXUNGZ_OK) << "read pattern " << int(pattern);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CorpusReplay, testing::ValuesIn(corpusFiles()), testName);

} // namespace
