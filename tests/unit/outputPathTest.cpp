// SPDX-License-Identifier: MIT
// The output path: created exclusively, never through a link, and on failure only the file this
// call created is removed, even when another process has put something else at the path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/deflateWriter.h"
#include "support/testHost.h"

namespace {

using qxtest::Bytes;
namespace fs = std::filesystem;

// Decodes 100000 known bytes to various output paths and checks which files exist afterwards. A
// good member has to give a new file readable by its owner alone, and must leave an existing file
// or link untouched. A member with a wrong CRC decodes to the end before it fails, so its output
// has been created and has to be removed. The last group changes the path from inside the read
// callback, between creation and removal, and checks that whatever was put there survives.
const Bytes &original() {
    static const Bytes bytes = [] {
        Bytes b(100000);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(i * 31 + i / 7);
        }
        return b;
    }();
    return bytes;
}

Bytes goodMember() {
    qxtest::BitWriter writer;
    const Bytes &data = original();
    // Two blocks are needed because a stored block has a 16-bit length, at most 65535 bytes. The
    // cut at 60000 leaves 40000 for the second.
    qxtest::writeStoredBlock(writer, false, Bytes(data.begin(), data.begin() + 60000));
    qxtest::writeStoredBlock(writer, true, Bytes(data.begin() + 60000, data.end()));
    return qxtest::gzipMember(writer.finish(), original());
}

// Decodes to the end, then fails on its CRC. Longer than one fill, so reads go on after the
// output has been created.
Bytes badCrcMember() {
    Bytes member = goodMember();
    // Eight bytes from the end is the first byte of the CRC. Flipping a bit there leaves the data
    // and the size correct, so the failure comes at the very end.
    member[member.size() - 8] ^= 0x01;
    return member;
}

const Bytes OTHER = {'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};

TEST(OutputPath, DecodesIntoANewPrivateFile) {
    qxtest::TempDir dir;
    qxtest::TestSource source(goodMember());
    const qxtest::Outcome outcome = qxtest::decodeWith(source, dir.file("out"));
    ASSERT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, original());
#if !defined(_WIN32)
    struct stat info;
    ASSERT_EQ(stat(dir.file("out").c_str(), &info), 0);
    // umask can be read only by setting it, so the old value is put back at once. It belongs to
    // the whole process, and files made in between would get wider permissions. With a mask of 022
    // the expected mode stays 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0600u & ~static_cast<unsigned>(mask));
#endif
}

TEST(OutputPath, AnExistingFileIsLeftAlone) {
    qxtest::TempDir dir;
    qxtest::writeFile(dir.file("out"), OTHER);
    qxtest::TestSource source(goodMember());
    const qxtest::Outcome outcome = qxtest::decodeWith(source, dir.file("out"));
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_OUTPUT);
    EXPECT_EQ(qxtest::readFile(dir.file("out")), OTHER);
    // The source is still finished, exactly once, although no output could be created.
    EXPECT_EQ(source.count('f'), 1u);
}

TEST(OutputPath, AMissingDirectoryIsAnOutputError) {
    qxtest::TempDir dir;
    qxtest::TestSource source(goodMember());
    const qxtest::Outcome outcome = qxtest::decodeWith(source, dir.file("absent/out"));
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_OUTPUT);
    // The decoder must not create missing parent directories either.
    EXPECT_FALSE(fs::exists(dir.file("absent")));
}

TEST(OutputPath, AFailureRemovesTheFileItCreated) {
    qxtest::TempDir dir;
    qxtest::TestSource source(badCrcMember());
    const qxtest::Outcome outcome = qxtest::decodeWith(source, dir.file("out"));
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
    EXPECT_FALSE(outcome.outputExists);
}

#if !defined(_WIN32)

TEST(OutputPath, SymbolicLinksAreNeverFollowed) {
    struct LinkCase {
        const char *name;
        bool targetExists;
    };
    // The dangling case matters because an ordinary creating open follows the link and makes the
    // target file.
    for (const LinkCase &link : {LinkCase{"toAnExistingFile", true}, LinkCase{"dangling", false}}) {
        SCOPED_TRACE(link.name);
        qxtest::TempDir dir;
        const std::string target = dir.file("target");
        if (link.targetExists) {
            qxtest::writeFile(target, OTHER);
        }
        ASSERT_EQ(symlink(target.c_str(), dir.file("out").c_str()), 0);
        qxtest::TestSource source(goodMember());
        const qxtest::Outcome outcome = qxtest::decodeWith(source, dir.file("out"));
        EXPECT_EQ(outcome.result, QXUNGZ_ERROR_OUTPUT);
        EXPECT_TRUE(fs::is_symlink(dir.file("out")));
        EXPECT_EQ(fs::read_symlink(dir.file("out")).string(), target);
        if (link.targetExists) {
            EXPECT_EQ(qxtest::readFile(target), OTHER);
        } else {
            // symlink_status looks at the name itself without following links, so this proves that
            // nothing at all was created there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
    }
}

// What another process does to the path while the call is decoding.
enum class Meddling { MoveAwayAndReplace, ReplaceWithLink, Remove };

class ReplacedPath : public testing::TestWithParam<Meddling> {};

// Swaps the path while the decoder still holds its output open, then lets the call fail on the
// CRC. Removal by name alone would delete the file or link that now stands at the path.
TEST_P(ReplacedPath, OnlyTheCallsOwnFileIsEverRemoved) {
    qxtest::TempDir dir;
    const std::string out = dir.file("out");
    const std::string victim = dir.file("victim");
    qxtest::writeFile(victim, OTHER);
    const Bytes member = badCrcMember();
    bool meddled = false;
    qxtest::SourceOptions options;
    options.read = [&](size_t &offset, uint8_t *buffer, uint32_t size) {
        // Reads made before the output exists pass through unchanged; the first one after it
        // triggers the change. The flag is needed because two of the variants leave something at
        // the path again, which would otherwise be replaced on each later read.
        if (!meddled && fs::exists(fs::symlink_status(out))) {
            meddled = true;
            switch (GetParam()) {
            case Meddling::MoveAwayAndReplace:
                fs::rename(out, dir.file("moved"));
                qxtest::writeFile(out, OTHER);
                break;
            case Meddling::ReplaceWithLink:
                // On POSIX this removes the name alone; the open file lives on, and decoding can
                // continue into it.
                fs::remove(out);
                fs::create_symlink(victim, out);
                break;
            case Meddling::Remove:
                fs::remove(out);
                break;
            }
        }
        // At most 64 bytes per read, so many reads are left once the output has appeared. The
        // limit by size protects the caller's buffer, and at the end of the member take becomes 0.
        const size_t take = std::min<size_t>({member.size() - offset, size, 64});
        std::memcpy(buffer, member.data() + offset, take);
        offset += take;
        return static_cast<int32_t>(take);
    };
    qxtest::TestSource source(member, options);
    const int32_t result = qxUnGz(&source.record, out.c_str(), 0, 0);
    // Without this check the test could pass although the path had never been changed.
    ASSERT_TRUE(meddled) << "the output never appeared while reading";
    EXPECT_EQ(result, QXUNGZ_ERROR_DATA);
    // In the link variant this shows that neither writing nor removal went through the link to its
    // target.
    EXPECT_EQ(qxtest::readFile(victim), OTHER);
    switch (GetParam()) {
    case Meddling::MoveAwayAndReplace:
        EXPECT_EQ(qxtest::readFile(out), OTHER);
        // The moved file is no longer at the path, so the call cannot know it: it stays.
        EXPECT_TRUE(fs::exists(dir.file("moved")));
        break;
    case Meddling::ReplaceWithLink:
        EXPECT_TRUE(fs::is_symlink(out));
        break;
    case Meddling::Remove:
        EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Meddlings, ReplacedPath,
                         testing::Values(Meddling::MoveAwayAndReplace, Meddling::ReplaceWithLink, Meddling::Remove),
                         [](const testing::TestParamInfo<Meddling> &info) {
                             // The default branch stands for Remove. A new Meddling value needs
                             // its own case, since gtest requires unique names within a suite.
                             switch (info.param) {
                             case Meddling::MoveAwayAndReplace:
                                 return std::string("moveAwayAndReplace");
                             case Meddling::ReplaceWithLink:
                                 return std::string("replaceWithLink");
                             default:
                                 return std::string("remove");
                             }
                         });

#endif

} // namespace
