// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/deflateWriter.h"
#include "support/embeddedFixtures.h"
#include "support/sourceTree.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// Decodes the gzip members compiled into the test program and compares the output with the
// originals stored beside them, under each chunking of the input. The same members are then cut
// short, which must give a data error and no file. A last check compares the embedded bytes with
// the files in the source tree, so a stale copy is noticed.
Bytes memberOf(const EmbeddedFixture &fixture) { return Bytes(fixture.member, fixture.member + fixture.memberSize); }
Bytes originalOf(const EmbeddedFixture &fixture) {
    return Bytes(fixture.original, fixture.original + fixture.originalSize);
}

TEST(Fixtures, EachToolsMemberDecodesToItsInput) {
    // Guards against a table that has lost entries, which the loops would otherwise pass without
    // notice.
    ASSERT_GE(std::size(EMBEDDED_FIXTURES), 9u);
    for (const EmbeddedFixture &fixture : EMBEDDED_FIXTURES) {
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE(std::string(fixture.name) + " / " + chunkingName(chunking));
            SourceOptions options;
            options.chunking = chunking;
            const Outcome outcome = decodeMember(memberOf(fixture), options);
            ASSERT_EQ(outcome.result, QXUNGZ_OK);
            EXPECT_TRUE(outcome.output == originalOf(fixture));
        }
    }
}

TEST(Fixtures, CutShortIsBadData) {
    for (const EmbeddedFixture &fixture : EMBEDDED_FIXTURES) {
        const Bytes member = memberOf(fixture);
        // Size minus 9 drops the eight trailer bytes and one byte before them; size minus 1 drops
        // just the trailer's last byte. A fixture must be longer than 30 bytes, or the first cut
        // would not be a cut.
        for (size_t keep : {size_t(30), member.size() / 2, member.size() - 9, member.size() - 1}) {
            SCOPED_TRACE(std::string(fixture.name) + " cut to " + std::to_string(keep));
            const Outcome outcome =
                decodeMember(Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(keep)));
            EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
            EXPECT_FALSE(outcome.outputExists);
        }
    }
}

// The embedded copies must match the committed files.
TEST(Fixtures, EmbeddedCopiesAreCurrent) {
    const std::filesystem::path data = sourceTreePath("tests/data");
    ASSERT_TRUE(std::filesystem::exists(data / "embed.py")) << "no source tree at " << data.string();
    for (const EmbeddedFixture &fixture : EMBEDDED_FIXTURES) {
        EXPECT_TRUE(readFile((data / fixture.name).string()) == memberOf(fixture))
            << fixture.name << ": run tests/data/embed.py";
    }
}

} // namespace
