// SPDX-License-Identifier: MIT
// The ends of the input: a piece whose data stop just before the input ends, or that the input
// cuts short, at every bit offset and through the fast loop; and whole members cut at every byte
// of their last KiB, against the sequential loop. The inputs are copied to buffers of their exact
// size, so that a read past them is an AddressSanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "parallel/decodePiece.h"
#include "parallelSupport.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

constexpr uint32_t HISTORY = qxungz::HISTORY_SIZE;
// Room enough that the fast loop takes every stretch it can: a piece's bound far above its output.
constexpr uint64_t BOUND = uint64_t{1} << 20;
// Output of the block at the end: more than the history, so that a piece without it switches to
// bytes, and more than a fast stretch after that.
constexpr size_t BLOCK_OUTPUT = 72000;

// Heap memory of exactly the input's size, nothing readable after it.
struct ExactInput {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size;
};

ExactInput exactCopy(const Bytes &data, size_t size) {
    ExactInput input{std::make_unique<uint8_t[]>(size), size};
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size), input.bytes.get());
    return input;
}

struct Stream {
    Bytes bytes;
    uint64_t startBit;
    uint64_t endBit; // past the final block
    Bytes content;
};

// Every literal, length and distance, with the all-zero code a literal (byte 0, four bits): zeros
// read past the end of the input decode as output, not as the end of the block, so a piece cut
// short goes on decoding until its stretch or its bound is full.
DynamicHeader zerosDecodeAsLiterals() {
    DynamicHeader header = fullDynamicHeader();
    // Byte 0 takes a sixteenth of the literals' half of the space; the other 255 share the rest.
    header.literalLengths[0] = 4;
    for (uint32_t byte = 1; byte < 256; ++byte) {
        header.literalLengths[byte] = byte <= 193 ? 9 : 10;
    }
    return header;
}

// lead zero bits, then one final block of kind 'f' (fixed), 'd' (dynamic), 'z' (dynamic, zeros
// decoding as literals) or 's' (stored),
// whose tokens reach no further back than the block itself.
Stream finalBlockAfter(uint32_t lead, char kind) {
    BitWriter writer;
    writer.bits(0, lead);
    const std::vector<Token> tokens = randomTokens(BLOCK_OUTPUT, 0, 77);
    Bytes content = expandTokens(tokens);
    uint64_t endBit = 0;
    if (kind == 's') {
        content.resize(60000);
        writeStoredBlock(writer, true, content);
        endBit = writer.bytes.size() * 8 + writer.pendingCount;
    } else if (kind == 'f') {
        writeFixedBlock(writer, true, tokens);
    } else {
        writeDynamicBlock(writer, true, kind == 'z' ? zerosDecodeAsLiterals() : fullDynamicHeader(), tokens);
    }
    if (kind != 's') {
        endBit = writer.bytes.size() * 8 + writer.pendingCount;
    }
    return Stream{writer.finish(), lead, endBit, content};
}

struct PieceOutcome {
    qxungz::PieceResult result;
    Bytes output;
};

PieceOutcome decodeFrom(const ExactInput &input, uint64_t startBit, bool withHistory, std::vector<uint16_t> &memory) {
    const qxungz::PieceBuffers buffers{reinterpret_cast<uint8_t *>(memory.data()), BOUND};
    const Bytes history(HISTORY, 'h');
    const qxungz::PieceRequest request{input.bytes.get(),
                                       input.size,
                                       qxungz::ResumePoint{startBit, startBit, 0, qxungz::RESUME_AT_BLOCK, 0},
                                       ~uint64_t{0},
                                       withHistory ? history.data() : nullptr,
                                       nullptr,
                                       nullptr,
                                       0};
    PieceOutcome outcome{};
    qxungz::decodePiece(request, buffers, outcome.result);
    const qxungz::PieceResult &result = outcome.result;
    if (result.end != qxungz::PIECE_MEMBER_END || result.symbolCount + result.byteCount > BOUND) {
        return outcome;
    }
    uint16_t *symbols = qxungz::pieceSymbols(buffers) + HISTORY;
    qxungz::resolveMarkers(symbols, result.symbolCount, history.data());
    const auto *resolved = reinterpret_cast<const uint8_t *>(symbols);
    outcome.output.assign(resolved, resolved + result.symbolCount);
    const uint8_t *bytes = qxungz::pieceBytes(buffers, result);
    outcome.output.insert(outcome.output.end(), bytes, bytes + result.byteCount);
    return outcome;
}

// The final block complete and followed by 0..64 bytes, or cut 1..64 bytes short, at each of the
// eight bit offsets it may start at, with its history and without: complete, it ends at its last
// bit with its bytes; cut, it fails, however the zeros past the end would decode.
TEST(ParallelInputEnd, PiecesThatMeetTheEndOfTheInput) {
    std::vector<uint16_t> memory(qxungz::pieceMemorySize(BOUND) / 2);
    for (const char kind : {'f', 'd', 'z', 's'}) {
        for (uint32_t lead = 0; lead < 8; ++lead) {
            Stream stream = finalBlockAfter(lead, kind);
            Bytes padded = stream.bytes;
            padded.insert(padded.end(), 64, 0xA5);
            for (const bool withHistory : {true, false}) {
                for (uint32_t after = 0; after <= 64; ++after) {
                    const std::string where = std::string("kind ") + kind + ", lead " + std::to_string(lead) +
                                              (withHistory ? ", history" : ", no history") + ", ";
                    const ExactInput whole = exactCopy(padded, stream.bytes.size() + after);
                    const PieceOutcome complete = decodeFrom(whole, stream.startBit, withHistory, memory);
                    ASSERT_EQ(complete.result.end, qxungz::PIECE_MEMBER_END) << where << after << " bytes after";
                    EXPECT_EQ(complete.result.endBit, stream.endBit) << where << after << " bytes after";
                    ASSERT_EQ(complete.output, stream.content) << where << after << " bytes after";
                    if (after == 0) {
                        continue;
                    }
                    const ExactInput cut = exactCopy(stream.bytes, stream.bytes.size() - after);
                    const PieceOutcome failed = decodeFrom(cut, stream.startBit, withHistory, memory);
                    EXPECT_EQ(failed.result.end, qxungz::PIECE_FAILED) << where << "cut by " << after;
                }
            }
        }
    }
}

// Settings under which the pieces take the fast loop: bounds past its stretch, chunks a few of
// them long.
qxungz::ParallelSettings fastPathSettings(uint32_t threads) {
    qxungz::ParallelSettings settings = tinySettings(threads, 8192);
    settings.outputBound = 65536;
    return settings;
}

// A member cut at every byte of its last KiB, through the chain with tiny pieces and with pieces
// that take the fast loop: what the sequential loop reports and writes.
TEST(ParallelInputEnd, MembersCutInTheirLastKibibyte) {
    const Sample sample = mixedMember(12, 12000, 5);
    const Bytes &member = sample.member;
    ASSERT_GT(member.size(), 4 * 8192u);
    const struct {
        const char *name;
        qxungz::ParallelSettings settings;
    } settingsCases[] = {{"tiny", tinySettings(3, 2048)}, {"fast path", fastPathSettings(3)}};
    for (size_t cut = member.size() - 1024; cut < member.size(); ++cut) {
        // The engine reads the input where it lies: a copy of exactly the cut's size.
        const Bytes input(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(cut));
        const MembersRun expected = runSequential(input);
        ASSERT_NE(expected.report.status, qxungz::MEMBERS_OK) << "cut at " << cut;
        for (const auto &c : settingsCases) {
            ASSERT_EQ(differences(expected, runParallel(input, c.settings)), "") << c.name << ", cut at " << cut;
        }
    }
}

// Runs of 258-byte copies, decoded with their history into buffers of exactly a piece's size, at
// every bound over two ranges: somewhere in each, a stretch of the byte loop ends with a copy
// past the bound. The piece stops there, full, within its slack, and never writes past its memory.
TEST(ParallelInputEnd, StretchesThatEndPastTheBound) {
    std::vector<Token> tokens{literal('a')};
    tokens.insert(tokens.end(), 400, copy(258, 1));
    BitWriter writer;
    writeFixedBlock(writer, true, tokens);
    const Bytes stream = writer.finish();
    const Bytes history(HISTORY, 'h');
    for (const uint64_t first : {uint64_t{33000}, uint64_t{65500}}) {
        for (uint64_t bound = first; bound < first + 600; ++bound) {
            std::vector<uint8_t> memory(qxungz::pieceMemorySize(bound)); // ASan guards its end
            const qxungz::PieceBuffers buffers{memory.data(), bound};
            const qxungz::PieceRequest request = requestFromStart(stream, history.data());
            qxungz::PieceResult result{};
            qxungz::decodePiece(request, buffers, result);
            ASSERT_EQ(result.end, qxungz::PIECE_FULL) << "bound " << bound << ", " << result.byteCount;
            ASSERT_GE(result.byteCount, bound) << "bound " << bound;
            ASSERT_LE(result.byteCount, bound + qxungz::PIECE_SLACK) << "bound " << bound;
        }
    }
}

// An empty input, even without memory behind it, is what the sequential loop says it is.
TEST(ParallelInputEnd, AnEmptyInputWithoutMemory) {
    const qxungz::ParallelInput nothing{nullptr, 0, nullptr, nullptr, nullptr};
    const qxungz::OutputSink sink{[](void *, const uint8_t *, uint32_t) -> uint32_t { return 1; }, nullptr};
    for (const uint32_t threads : {2u, 15u}) {
        const qxungz::MembersReport report =
            qxungz::decodeMembersParallel(nothing, sink, qxungz::defaultParallelSettings(threads));
        EXPECT_EQ(report.status, qxungz::MEMBERS_EMPTY);
        EXPECT_EQ(report.members, 0u);
    }
}

// The input behind the output, as the host is told of it, while a long block is written.
struct ReleaseWatch {
    Bytes output;
    Bytes *engineCopy = nullptr; // what the engine reads: released bytes are cleared in it
    const Bytes *original = nullptr;
    uint64_t released = 0;
    uint64_t lagging = 0; // the most output written with its input still held beyond the allowance
    uint64_t allowance = 0;
    uint64_t lead = 0; // compressed bytes before the long block's first literal

    // As a mapping's pages given back may read as zeros: a worker that reads them again decodes
    // something else.
    static void release(void *context, uint64_t offset) {
        auto &self = *static_cast<ReleaseWatch *>(context);
        if (offset > self.released) {
            std::fill(self.engineCopy->begin() + static_cast<std::ptrdiff_t>(self.released),
                      self.engineCopy->begin() + static_cast<std::ptrdiff_t>(offset), uint8_t{0});
            self.released = offset;
        }
    }
    // What the engine leaves to one thread is read from the host's own copy, as the tool reads it.
    static qxungz::MembersReport decodeRest(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
        auto &self = *static_cast<ReleaseWatch *>(context);
        TestSource source(Bytes(self.original->begin() + static_cast<std::ptrdiff_t>(offset), self.original->end()));
        return qxungz::decodeMembers(&source.record, sink);
    }
    static uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
        auto &self = *static_cast<ReleaseWatch *>(context);
        self.output.insert(self.output.end(), data, data + length);
        // One literal a byte: output W came from about lead + W compressed bytes.
        const uint64_t reached = self.lead + self.output.size();
        if (reached > self.released + self.allowance) {
            self.lagging = std::max(self.lagging, reached - self.released - self.allowance);
        }
        return 0;
    }
};

// A short block and then one long one of literals, a byte each: the chain meets no chunk's start
// for all of it, and the input its pieces have read goes back as they go, not at the member's end.
TEST(ParallelInputEnd, TheInputBehindALongBlockIsReleasedAsItGoes) {
    const Bytes letters = randomBytes(3000000, 12);
    std::vector<Token> shortTokens(200, literal('s'));
    std::vector<Token> longTokens;
    Bytes content(200, 's');
    for (size_t i = 0; i < letters.size(); ++i) {
        longTokens.push_back(literal(static_cast<uint8_t>('a' + letters[i] % 26)));
        content.push_back(static_cast<uint8_t>('a' + letters[i] % 26));
    }
    BitWriter writer;
    writeFixedBlock(writer, false, shortTokens);
    writeFixedBlock(writer, true, longTokens);
    const Bytes member = gzipMember(writer.finish(), content);
    qxungz::ParallelSettings settings = tinySettings(4, 16384);
    settings.outputBound = 36864;
    ReleaseWatch watch;
    Bytes engineCopy = member;
    watch.engineCopy = &engineCopy;
    watch.original = &member;
    watch.lead = 10 + 200 + 1;
    watch.allowance = (settings.chunksAhead + 2) * settings.chunkSize + 2 * settings.outputBound;
    const qxungz::ParallelInput input{engineCopy.data(), engineCopy.size(), ReleaseWatch::release,
                                      ReleaseWatch::decodeRest, &watch};
    const qxungz::MembersReport report =
        qxungz::decodeMembersParallel(input, qxungz::OutputSink{ReleaseWatch::collect, &watch}, settings);
    EXPECT_EQ(report.status, qxungz::MEMBERS_OK);
    EXPECT_EQ(watch.output, content);
    EXPECT_EQ(watch.lagging, 0u) << "the input behind the output was held";
    qxungz::ParallelCounts counts{};
    settings.counts = &counts;
    watch.output.clear();
    watch.released = 0;
    engineCopy = member;
    qxungz::decodeMembersParallel(input, qxungz::OutputSink{ReleaseWatch::collect, &watch}, settings);
    EXPECT_EQ(counts.members, 1u) << "the chain did not decode the member: it read what it had released";
}

} // namespace

namespace {

// A member of small dynamic blocks, far more of them than a chunk holds: each block start in a
// chunk is a true one, and from every one of them the member runs into the same fault ahead.
Bytes smallBlocksMember(uint32_t blocks, uint32_t tokensPerBlock) {
    BitWriter writer;
    Bytes content;
    const Bytes letters = randomBytes(blocks * tokensPerBlock, 11);
    for (uint32_t block = 0; block < blocks; ++block) {
        std::vector<Token> tokens;
        for (uint32_t i = 0; i < tokensPerBlock; ++i) {
            tokens.push_back(literal(static_cast<uint8_t>('a' + letters[block * tokensPerBlock + i] % 26)));
        }
        writeDynamicBlock(writer, false, fullDynamicHeader(), tokens);
        const Bytes produced = expandTokens(tokens, content);
        content.insert(content.end(), produced.begin(), produced.end());
    }
    writeFixedBlock(writer, true, {literal('.')});
    content.push_back('.');
    return gzipMember(writer.finish(), content);
}

uint64_t piecesDecoded(const Bytes &input, qxungz::ParallelSettings settings) {
    qxungz::ParallelCounts counts{};
    settings.counts = &counts;
    runParallel(input, settings);
    return counts.pieces;
}

// Cut or damaged near its end, such a member costs the threads about what the whole member costs
// them: the guesses of the last chunks do not decode again from each block start to the fault.
TEST(ParallelInputEnd, ACutMemberOfSmallBlocksIsNotDecodedOverAndOver) {
    const Bytes member = smallBlocksMember(3000, 6);
    const qxungz::ParallelSettings settings = tinySettings(3, 8192);
    const uint64_t whole = piecesDecoded(member, settings);
    ASSERT_GT(whole, 0u);
    std::vector<Bytes> inputs;
    for (const size_t cut : {size_t{9}, size_t{100}, size_t{1500}, member.size() / 2}) {
        inputs.emplace_back(member.begin(), member.end() - static_cast<std::ptrdiff_t>(cut));
    }
    for (const size_t back : {size_t{30}, size_t{700}}) {
        Bytes damaged = member;
        damaged[damaged.size() - back] ^= 0x10;
        inputs.push_back(damaged);
    }
    for (const Bytes &input : inputs) {
        const MembersRun expected = runSequential(input);
        ASSERT_NE(expected.report.status, qxungz::MEMBERS_OK);
        EXPECT_EQ(differences(expected, runParallel(input, settings)), "") << "size " << input.size();
        const uint64_t pieces = piecesDecoded(input, settings);
        EXPECT_LE(pieces, 2 * whole) << "size " << input.size() << " of " << member.size() << ", whole: " << whole;
    }
}

} // namespace
