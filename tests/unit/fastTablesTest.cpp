// SPDX-License-Identifier: MIT
// The fast loop's tables are built from the code lengths on their own; at every index they must
// say what the exact tables say, or hand the index to them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inflate/codeTable.h"
#include "inflate/fastDecode.h"
#include "inflate/lengthTables.h"
#include "support/randomMember.h"

using namespace qxungz;
using qxtest::TestRandom;

namespace {

struct ExactTable {
    CodeTable *table = nullptr;
    uint32_t width = 0;
    int32_t result = -1;
    ExactTable() = default;
    ExactTable(const ExactTable &) = delete;
    ExactTable &operator=(const ExactTable &) = delete;
    ~ExactTable() { releaseCodeTable(table); }
};

// What the exact table makes of the low `bits` bits of index: null when the code is longer or
// has no symbol; otherwise its leaf and the code's length.
const CodeEntry *resolveExact(const ExactTable &exact, uint32_t index, uint32_t bits, uint32_t &codeLength) {
    const CodeEntry *entry = &exact.table[index & ((1u << exact.width) - 1)];
    uint32_t used = 0;
    while (entry->op > OP_LITERAL) {
        if (entry->op > OP_LINK_LAST) {
            return nullptr;
        }
        // Past the index's bits the walk reads zeros; such a code is longer than bits.
        used += entry->bits;
        entry = &entry->next[(index >> used) & ((1u << (entry->op - OP_LITERAL)) - 1)];
    }
    codeLength = used + entry->bits;
    return codeLength <= bits ? entry : nullptr;
}

// Checks every index of a fast table against the exact table; the label names the case.
void expectAgree(const uint32_t *words, uint32_t bits, const ExactTable &exact, bool literalCode,
                 const std::string &label) {
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        const uint32_t word = words[index];
        uint32_t codeLength = 0;
        const CodeEntry *entry = exact.table == nullptr ? nullptr : resolveExact(exact, index, bits, codeLength);
        const std::string where = label + " index " + std::to_string(index);
        if (word & FAST_EXACT) {
            // Left to the exact table: a code longer than the fast table, or none.
            ASSERT_EQ(entry, nullptr) << where << ": the exact table resolves it within the fast table's bits";
            continue;
        }
        ASSERT_NE(entry, nullptr) << where << ": the fast table has a code the exact one does not";
        const uint32_t taken = word & FAST_TAKEN_MASK;
        const uint32_t value = word >> 16 & 0x7FFF;
        if (literalCode && entry->op == OP_LITERAL) {
            ASSERT_TRUE(word & FAST_LITERAL) << where;
            ASSERT_EQ(value, entry->value) << where;
            ASSERT_EQ(taken, codeLength) << where;
            // The next lookup's width, for the loop's one-step index.
            ASSERT_EQ((word >> 8) & 0xF, FAST_LITERAL_BITS) << where;
        } else if (literalCode && entry->op == OP_END_OF_BLOCK) {
            ASSERT_TRUE(word & FAST_END_OF_BLOCK) << where;
            ASSERT_EQ(taken, codeLength) << where;
        } else {
            ASSERT_FALSE(word & (FAST_LITERAL | FAST_END_OF_BLOCK)) << where;
            const uint32_t extra = entry->op;
            ASSERT_EQ(taken, codeLength + extra) << where;
            if (word & FAST_LENGTH_EXTRA || !literalCode) {
                // The extra bits are added in the loop, above the code.
                ASSERT_EQ((word >> 8) & 0xF, codeLength) << where;
                ASSERT_EQ(value, entry->value) << where;
            } else {
                // A length stored with its extra bits: the index holds them. The distance's
                // lookup follows it.
                ASSERT_LE(codeLength + extra, bits) << where;
                ASSERT_EQ((word >> 8) & 0xF, FAST_DISTANCE_BITS) << where;
                ASSERT_EQ(value, entry->value + ((index >> codeLength) & ((1u << extra) - 1))) << where;
            }
        }
    }
}

// The order a build hands out is the canonical one: every symbol with a code, by length and within
// a length by symbol, with the count of each length.
void expectCanonicalOrder(const CodeOrder &order, const std::vector<uint32_t> &lengths, const std::string &label) {
    uint32_t k = 0;
    for (uint32_t length = 1; length <= MAX_CODE_BITS; ++length) {
        uint32_t count = 0;
        for (uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (lengths[symbol] == length) {
                ASSERT_EQ(order.symbols[k++], symbol) << label << " length " << length;
                ++count;
            }
        }
        ASSERT_EQ(order.count[length], count) << label << " length " << length;
    }
}

// Builds the fast tables from the lengths alone and from the builds' orders, checks each against
// the exact tables, and that both ways give the same words.
void expectBothWaysAgree(const ExactTable &literals, const ExactTable &distances, const CodeLengths &lengths,
                         const std::string &label) {
    auto sorted = std::make_unique<FastTables>();
    CodeLengths lengthsAlone = lengths;
    lengthsAlone.literalOrder = nullptr;
    lengthsAlone.distanceOrder = nullptr;
    prepareFastTables(*sorted, literals.table, distances.table, literals.width, distances.width, lengthsAlone);
    auto ordered = std::make_unique<FastTables>();
    prepareFastTables(*ordered, literals.table, distances.table, literals.width, distances.width, lengths);
    for (const FastTables *tables : {sorted.get(), ordered.get()}) {
        const std::string way = label + (tables == sorted.get() ? " (lengths alone)" : " (builds' order)");
        ASSERT_TRUE(tables->usable) << way;
        expectAgree(tables->literalWords, FAST_LITERAL_BITS, literals, true, way + " literal");
        expectAgree(tables->distanceWords, FAST_DISTANCE_BITS, distances, false, way + " distance");
    }
    for (uint32_t index = 0; index < (1u << FAST_LITERAL_BITS); ++index) {
        ASSERT_EQ(sorted->literalWords[index], ordered->literalWords[index]) << label << " literal index " << index;
    }
    for (uint32_t index = 0; index < (1u << FAST_DISTANCE_BITS); ++index) {
        ASSERT_EQ(sorted->distanceWords[index], ordered->distanceWords[index]) << label << " distance index " << index;
    }
}

std::vector<uint32_t> symbolsBelow(uint32_t count) {
    std::vector<uint32_t> symbols(count);
    for (uint32_t s = 0; s < count; ++s) {
        symbols[s] = s;
    }
    return symbols;
}

TEST(FastTables, AgreeWithTheExactTablesAtEveryIndex) {
    TestRandom random(2024);
    for (uint32_t round = 0; round < 400; ++round) {
        const std::string label = "round " + std::to_string(round);
        // Literal/length codes over 257..286 symbols, some of them unused, up to 15 bits.
        const uint32_t literalCount = random.between(257, 286);
        std::vector<uint32_t> literalSymbols;
        for (uint32_t s = 0; s < literalCount; ++s) {
            if (s == 256 || random.chance(3, 4)) {
                literalSymbols.push_back(s);
            }
        }
        const std::vector<uint32_t> literalLengths =
            qxtest::randomCodeLengths(random, literalCount, literalSymbols, random.between(9, 15));
        // Distance codes: complete, incomplete (one code dropped), or a single one.
        const uint32_t distanceCount = random.between(1, 30);
        std::vector<uint32_t> distanceLengths;
        if (distanceCount == 1 || random.chance(1, 5)) {
            distanceLengths.assign(distanceCount, 0);
            distanceLengths[random.below(distanceCount)] = 1;
        } else {
            distanceLengths =
                qxtest::randomCodeLengths(random, distanceCount, symbolsBelow(distanceCount), random.between(5, 15));
            if (random.chance(1, 3)) {
                distanceLengths[random.below(distanceCount)] = 0;
            }
        }

        ExactTable literals;
        literals.width = 9;
        CodeOrder literalOrder;
        literals.result =
            buildOrderedCodeTable(literalLengths.data(), literalCount, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(),
                                  LENGTH_EXTRA.data(), &literals.table, literals.width, &literalOrder);
        ASSERT_EQ(literals.result, BUILD_COMPLETE) << label;
        ExactTable distances;
        distances.width = 6;
        CodeOrder distanceOrder;
        distances.result =
            buildOrderedCodeTable(distanceLengths.data(), distanceCount, 0, DISTANCE_BASE.data(), DISTANCE_EXTRA.data(),
                                  &distances.table, distances.width, &distanceOrder);
        ASSERT_LE(distances.result, BUILD_INCOMPLETE) << label;
        expectCanonicalOrder(literalOrder, literalLengths, label + " literal order");
        expectCanonicalOrder(distanceOrder, distanceLengths, label + " distance order");
        if (HasFatalFailure()) {
            return;
        }

        const CodeLengths lengths{literalLengths.data(), literalCount,  distanceLengths.data(),
                                  distanceCount,         &literalOrder, &distanceOrder};
        expectBothWaysAgree(literals, distances, lengths, label);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(FastTables, FixedCodesAgreeToo) {
    // 286 and 287 and distance codes 30 and 31 have codes but no symbol: left to the exact table.
    std::vector<uint32_t> literalLengths(288);
    for (uint32_t s = 0; s < 288; ++s) {
        literalLengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    const std::vector<uint32_t> distanceLengths(30, 5);
    ExactTable literals;
    literals.width = 7;
    CodeOrder literalOrder;
    literals.result = buildOrderedCodeTable(literalLengths.data(), 288, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(),
                                            LENGTH_EXTRA.data(), &literals.table, literals.width, &literalOrder);
    ASSERT_EQ(literals.result, BUILD_COMPLETE);
    ExactTable distances;
    distances.width = 5;
    CodeOrder distanceOrder;
    distances.result = buildOrderedCodeTable(distanceLengths.data(), 30, 0, DISTANCE_BASE.data(), DISTANCE_EXTRA.data(),
                                             &distances.table, distances.width, &distanceOrder);
    ASSERT_EQ(distances.result, BUILD_INCOMPLETE);
    expectCanonicalOrder(literalOrder, literalLengths, "fixed literal order");
    expectCanonicalOrder(distanceOrder, distanceLengths, "fixed distance order");
    const CodeLengths lengths{literalLengths.data(), 288, distanceLengths.data(), 30, &literalOrder, &distanceOrder};
    expectBothWaysAgree(literals, distances, lengths, "fixed");
    auto tables = std::make_unique<FastTables>();
    prepareFastTables(*tables, literals.table, distances.table, literals.width, distances.width, lengths);
    uint32_t exactDistances = 0;
    for (uint32_t word : tables->distanceWords) {
        exactDistances += (word & FAST_EXACT) != 0;
    }
    EXPECT_EQ(exactDistances, 2u * (1u << (FAST_DISTANCE_BITS - 5))) << "codes 30 and 31";
}

} // namespace
