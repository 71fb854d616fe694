// SPDX-License-Identifier: MIT
// A piece decoded without its history: the bytes that markers name only once resolved, with
// their CRC, and the switch to bytes only once a whole history's worth of output holds no marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "parallel/decodePiece.h"
#include "support/deflateWriter.h"

using namespace qxtest;

namespace {

constexpr uint32_t HISTORY = qxungz::HISTORY_SIZE;

struct MarkerCase {
    const char *name;
    uint32_t leadLiterals; // before the copy that brings the history's bytes forward
    uint32_t length;       // of that copy, which reads from the piece's first bytes
    uint32_t tailLiterals;
    uint64_t pastLastMarker; // the index past the last symbol that names the history
};

// The piece opens with a copy of the history's oldest bytes, so its first symbols are markers.
std::vector<Token> tokensOf(const MarkerCase &c) {
    std::vector<Token> tokens{copy(6, HISTORY)};
    uint32_t at = 6;
    for (uint32_t i = 0; i < c.leadLiterals; ++i, ++at) {
        tokens.push_back(literal(static_cast<uint8_t>('a' + i % 23)));
    }
    if (c.length != 0) {
        tokens.push_back(copy(c.length, at));
        at += c.length;
    }
    for (uint32_t i = 0; i < c.tailLiterals; ++i) {
        tokens.push_back(literal(static_cast<uint8_t>('A' + i % 19)));
    }
    return tokens;
}

TEST(ParallelPiece, MarkersLastUntilAWholeHistoryHoldsNone) {
    // Where the last marker lands: early, at the far end of the history from it, and with the
    // output ending before, just at and after the point where the switch becomes possible.
    const MarkerCase cases[] = {
        {"no copy after the first", 0, 0, 3 * HISTORY, 6},
        {"copied from right behind", 100, 6, 3 * HISTORY, 112},
        {"a run of the markers", 0, 20, 3 * HISTORY, 26},
        {"copied from a whole history back", HISTORY - 6, 6, 3 * HISTORY, HISTORY + 6},
        {"a long copy led by markers", HISTORY - 6, 258, 2 * HISTORY, HISTORY + 6},
        {"ends as the switch is due", HISTORY - 6, 6, HISTORY, HISTORY + 6},
        {"ends just past it", HISTORY - 6, 6, HISTORY + 20000, HISTORY + 6},
    };
    // A history whose bytes differ from the low byte of every marker that names them: a marker
    // taken for a byte would show.
    Bytes history(HISTORY);
    for (uint32_t i = 0; i < HISTORY; ++i) {
        history[i] = static_cast<uint8_t>(~i);
    }
    for (const MarkerCase &c : cases) {
        const std::vector<Token> tokens = tokensOf(c);
        BitWriter writer;
        writeFixedBlock(writer, true, tokens);
        const Bytes stream = writer.finish();
        const Bytes expected = expandTokens(tokens, history);

        const uint64_t bound = expected.size() + 1024;
        std::vector<uint16_t> symbols(HISTORY + bound + qxungz::PIECE_SLACK);
        std::vector<uint8_t> bytes(HISTORY + bound + qxungz::PIECE_SLACK);
        const qxungz::PieceBuffers buffers{symbols.data(), bytes.data(), bound};
        const qxungz::PieceRequest request{
            stream.data(), stream.size(), qxungz::ResumePoint{0, 0, 0, qxungz::RESUME_AT_BLOCK, 0},
            ~uint64_t{0},  nullptr,       nullptr};
        qxungz::PieceResult result{};
        qxungz::decodePiece(request, buffers, result);
        ASSERT_EQ(result.end, qxungz::PIECE_MEMBER_END) << c.name;
        ASSERT_EQ(result.symbolCount + result.byteCount, expected.size()) << c.name;

        // Symbols for a whole history past the last marker, then bytes.
        EXPECT_GE(result.symbolCount, std::min<uint64_t>(c.pastLastMarker + HISTORY, expected.size())) << c.name;
        if (expected.size() > c.pastLastMarker + 2 * HISTORY) {
            EXPECT_GT(result.byteCount, 0u) << c.name << ": never switched to bytes";
        }

        const uint32_t crc = qxungz::resolveMarkers(symbols.data() + HISTORY, result.symbolCount, history.data());
        Bytes decoded(reinterpret_cast<const uint8_t *>(symbols.data() + HISTORY),
                      reinterpret_cast<const uint8_t *>(symbols.data() + HISTORY) + result.symbolCount);
        EXPECT_EQ(crc, referenceCrc32(decoded)) << c.name;
        decoded.insert(decoded.end(), bytes.begin() + HISTORY, bytes.begin() + HISTORY + result.byteCount);
        EXPECT_TRUE(decoded == expected) << c.name;
    }
}

} // namespace
