// SPDX-License-Identifier: MIT
// The fast loop of a piece decoded without its history, on codes of every length: literals,
// lengths, distances and the end of a block whose codes are too long for the fast tables and are
// resolved in the exact ones, copies at every short distance and from far into the history, and
// the piece's bound falling anywhere among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "parallel/decodePiece.h"
#include "parallelSupport.h"
#include "support/deflateWriter.h"

using namespace qxtest;

namespace {

constexpr uint32_t HISTORY = qxungz::HISTORY_SIZE;

// A complete code of count lengths reaching 15 bits: a comb split from one leaf down to 15, then
// the shortest leaves split until there are count. Longest first.
std::vector<uint32_t> combLengths(size_t count) {
    std::vector<uint32_t> leaves{1, 1};
    while (leaves.back() < 15 && leaves.size() < count) {
        ++leaves.back();
        leaves.push_back(leaves.back());
    }
    while (leaves.size() < count) {
        auto shortest = std::min_element(leaves.begin(), leaves.end());
        ++*shortest;
        leaves.push_back(*shortest);
    }
    std::sort(leaves.rbegin(), leaves.rend());
    return leaves;
}

// The longest codes to the symbols named first, the others in order.
std::vector<uint32_t> assign(const std::vector<uint32_t> &lengths, const std::vector<uint32_t> &longest) {
    std::vector<uint32_t> bySymbol(lengths.size(), 0);
    std::vector<bool> taken(lengths.size(), false);
    size_t next = 0;
    for (uint32_t symbol : longest) {
        bySymbol[symbol] = lengths[next++];
        taken[symbol] = true;
    }
    for (uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (!taken[symbol]) {
            bySymbol[symbol] = lengths[next++];
        }
    }
    return bySymbol;
}

// The end of block, the longest lengths and some literals beyond the fast table's 11 bits; the
// shortest distances and the farthest beyond its 8.
DynamicHeader longCodes() {
    DynamicHeader header;
    header.literalLengths = assign(combLengths(286), {256, 285, 284, 'q', 0, 255, 270, 'z'});
    header.distanceLengths = assign(combLengths(30), {0, 29, 3, 1, 28, 15});
    return header;
}

std::vector<Token> mixedTokens(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    std::vector<Token> tokens;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t kind = random() % 8;
        if (kind < 3) {
            tokens.push_back(literal(static_cast<uint8_t>(random())));
        } else if (kind == 3) {
            const uint8_t rare[] = {'q', 0, 255, 'z'};
            tokens.push_back(literal(rare[random() % 4]));
        } else {
            const uint32_t lengths[] = {3, 4, 10, 17, 31, 130, 257, 258};
            const uint32_t length = kind == 7 ? 3 + random() % 256 : lengths[random() % 8];
            // Short distances, both sides of 8 and 16, and far ones that reach into the history.
            const uint32_t distance = kind == 4   ? 1 + random() % 20
                                      : kind == 5 ? 20 + random() % 2000
                                                  : 24577 + random() % 8192;
            tokens.push_back(copy(length, distance));
        }
    }
    return tokens;
}

Bytes markedHistory() {
    Bytes history(HISTORY);
    for (uint32_t i = 0; i < HISTORY; ++i) {
        history[i] = static_cast<uint8_t>(~i * 7);
    }
    return history;
}

TEST(ParallelSymbols, CodesOfEveryLengthAsTheTokensAtEveryBound) {
    const DynamicHeader header = longCodes();
    BitWriter writer;
    std::vector<Token> all;
    for (uint32_t block = 0; block < 4; ++block) {
        const std::vector<Token> tokens = mixedTokens(block, 3000);
        writeDynamicBlock(writer, block == 3, header, tokens);
        all.insert(all.end(), tokens.begin(), tokens.end());
    }
    const Bytes stream = writer.finish();
    const Bytes history = markedHistory();
    const Bytes expected = expandTokens(all, history);

    // Bounds from a few symbols to past the whole output, on no round step.
    for (uint64_t bound = 61; bound < expected.size() + 5000; bound += bound / 3 + 977) {
        std::vector<uint16_t> memory(qxungz::pieceMemorySize(bound) / 2);
        const qxungz::PieceBuffers buffers{reinterpret_cast<uint8_t *>(memory.data()), bound};
        const qxungz::PieceRequest request = requestFromStart(stream, nullptr);
        qxungz::PieceResult result{};
        qxungz::decodePiece(request, buffers, result);
        const uint64_t produced = result.symbolCount + result.byteCount;
        const bool whole = bound >= expected.size();
        ASSERT_EQ(result.end, whole ? qxungz::PIECE_MEMBER_END : qxungz::PIECE_FULL) << bound;
        ASSERT_LE(produced, std::min<uint64_t>(expected.size(), bound + qxungz::PIECE_SLACK)) << bound;
        if (!whole) {
            ASSERT_GE(produced, bound) << bound;
        }
        uint16_t *symbols = qxungz::pieceSymbols(buffers) + HISTORY;
        qxungz::resolveMarkers(symbols, result.symbolCount, history.data());
        Bytes output(reinterpret_cast<const uint8_t *>(symbols),
                     reinterpret_cast<const uint8_t *>(symbols) + result.symbolCount);
        const uint8_t *bytes = qxungz::pieceBytes(buffers, result);
        output.insert(output.end(), bytes, bytes + result.byteCount);
        ASSERT_TRUE(std::equal(output.begin(), output.end(), expected.begin())) << bound;
    }
}

} // namespace
