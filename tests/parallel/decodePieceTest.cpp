// SPDX-License-Identifier: MIT
// A piece decoded without its history: the bytes that markers name only once resolved, with
// their CRC, and the switch to bytes only once a whole history's worth of output holds no marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "parallel/decodePiece.h"
#include "parallelSupport.h"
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

// A history whose bytes differ from the low byte of every marker that names them: a marker
// taken for a byte would show.
Bytes markedHistory() {
    Bytes history(HISTORY);
    for (uint32_t i = 0; i < HISTORY; ++i) {
        history[i] = static_cast<uint8_t>(~i);
    }
    return history;
}

struct PieceRun {
    qxungz::PieceResult result;
    Bytes output; // symbols resolved with the history, then the bytes
    uint32_t crc; // of the symbols' part, as resolved
    Bytes symbolPart;
};

// The tokens in one final fixed block, decoded as one piece from its start without its history,
// into memory of exactly the size a piece of that bound is given.
PieceRun decodeWithoutHistory(const std::vector<Token> &tokens, uint64_t bound, const Bytes &history) {
    BitWriter writer;
    writeFixedBlock(writer, true, tokens);
    const Bytes stream = writer.finish();
    std::vector<uint16_t> memory(qxungz::pieceMemorySize(bound) / 2);
    const qxungz::PieceBuffers buffers{reinterpret_cast<uint8_t *>(memory.data()), bound};
    const qxungz::PieceRequest request = requestFromStart(stream, nullptr);
    PieceRun run{};
    qxungz::decodePiece(request, buffers, run.result);
    if (run.result.symbolCount + run.result.byteCount > bound + qxungz::PIECE_SLACK) {
        return run; // past the buffers: the caller's checks fail on the counts
    }
    uint16_t *symbols = qxungz::pieceSymbols(buffers) + HISTORY;
    run.crc = qxungz::resolveMarkers(symbols, run.result.symbolCount, history.data());
    const auto *resolved = reinterpret_cast<const uint8_t *>(symbols);
    run.symbolPart.assign(resolved, resolved + run.result.symbolCount);
    run.output = run.symbolPart;
    const uint8_t *bytes = qxungz::pieceBytes(buffers, run.result);
    run.output.insert(run.output.end(), bytes, bytes + run.result.byteCount);
    return run;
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
    const Bytes history = markedHistory();
    for (const MarkerCase &c : cases) {
        const std::vector<Token> tokens = tokensOf(c);
        const Bytes expected = expandTokens(tokens, history);
        const PieceRun run = decodeWithoutHistory(tokens, expected.size() + 1024, history);
        ASSERT_EQ(run.result.end, qxungz::PIECE_MEMBER_END) << c.name;
        ASSERT_EQ(run.result.symbolCount + run.result.byteCount, expected.size()) << c.name;

        // Symbols for a whole history past the last marker, then bytes.
        EXPECT_GE(run.result.symbolCount, std::min<uint64_t>(c.pastLastMarker + HISTORY, expected.size())) << c.name;
        if (expected.size() > c.pastLastMarker + 2 * HISTORY) {
            EXPECT_GT(run.result.byteCount, 0u) << c.name << ": never switched to bytes";
        }
        EXPECT_EQ(run.crc, referenceCrc32(run.symbolPart)) << c.name;
        EXPECT_TRUE(run.output == expected) << c.name;
    }
}

TEST(ParallelPiece, TheBoundStopsAPieceWhoseLastMarkerLeavesTheHistoryAtIt) {
    // The history's markers open the piece; a long copy then takes the output past the bound of
    // one history's worth just as they fall out of the last history: the piece is full there,
    // whether or not it could go on in bytes.
    std::vector<Token> tokens{copy(6, HISTORY)};
    for (uint32_t i = 0; i < HISTORY - 16; ++i) {
        tokens.push_back(literal(static_cast<uint8_t>('a' + i % 23)));
    }
    tokens.push_back(copy(258, 100));
    for (uint32_t i = 0; i < 5000; ++i) {
        tokens.push_back(literal(static_cast<uint8_t>('A' + i % 19)));
    }
    const Bytes history = markedHistory();
    const Bytes expected = expandTokens(tokens, history);
    const PieceRun run = decodeWithoutHistory(tokens, HISTORY, history);
    ASSERT_EQ(run.result.end, qxungz::PIECE_FULL);
    const uint64_t produced = run.result.symbolCount + run.result.byteCount;
    ASSERT_GE(produced, uint64_t{HISTORY});
    ASSERT_LE(produced, uint64_t{HISTORY} + qxungz::PIECE_SLACK);
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), expected.begin()));
}

} // namespace
