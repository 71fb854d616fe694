// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "inflate/codeTable.h"
#include "inflate/lengthTables.h"
#include "support/deflateWriter.h"
#include "support/platformHooks.h"
#include "support/randomMember.h"

using namespace qxungz;
using qxtest::ScopedHeapScript;

namespace {

using Lengths = std::vector<uint32_t>;

// Builds decoding tables from lists of code lengths and checks them by their result code, by their
// shape and by lookups. The build helpers call buildCodeTable and keep its outcome in a Build,
// which owns the table until the test ends. expectSoundTables compares the tables found through
// links with those found through the header chain, and expectCanonicalLookup sends inputs through
// resolve and compares them with independently computed canonical codes. Tests that count or fail
// allocations set up a ScopedHeapScript before the build they measure.
struct Build {
    int32_t result = -1;
    CodeTable *table = nullptr;
    uint32_t width = 0;
    // Declaring the copy constructor below suppresses the implicit default constructor, which
    // make_unique needs.
    Build() = default;
    // A copy would hold the same table pointer, and both destructors would release it.
    Build(const Build &) = delete;
    Build &operator=(const Build &) = delete;
    // Also runs with a null table, as after an over-subscribed code or one whose lengths are all
    // zero.
    ~Build() { releaseCodeTable(table); }
};

// The width goes in as a request and comes back, through made->width, as the width really used, so
// lookups must use made->width and not the argument. Symbols below simpleCount stand for
// themselves; the rest take value and op from base and extra.
std::unique_ptr<Build> build(const Lengths &lengths, uint32_t width, uint32_t simpleCount,
                             const uint16_t *base = nullptr, const uint16_t *extra = nullptr) {
    auto made = std::make_unique<Build>();
    made->width = width;
    made->result = buildCodeTable(lengths.data(), static_cast<uint32_t>(lengths.size()), simpleCount, base, extra,
                                  &made->table, made->width);
    return made;
}

// With a simpleCount of 0 even symbol 0 is looked up in the base and extra arrays, so both are
// indexed by the symbol itself.
std::unique_ptr<Build> buildDistances(const Lengths &lengths, uint32_t width) {
    return build(lengths, width, 0, DISTANCE_BASE.data(), DISTANCE_EXTRA.data());
}

std::unique_ptr<Build> buildLiterals(const Lengths &lengths, uint32_t width) {
    return build(lengths, width, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(), LENGTH_EXTRA.data());
}

// An op above OP_LITERAL and up to OP_LINK_LAST is a link, and its distance from OP_LITERAL is the
// sub-table's index width: OP_LITERAL + 2 leads to four entries. Ops up to OP_LITERAL end a lookup
// with a symbol; those above OP_LINK_LAST end it as invalid.
bool isLink(const CodeEntry &entry) { return entry.op > OP_LITERAL && entry.op <= OP_LINK_LAST; }

struct TableRef {
    const CodeEntry *table;
    uint32_t width;
    uint32_t level;
};

// Every table that links reach from the first level, each once per link to it.
std::vector<TableRef> reachableTables(const CodeTable *first, uint32_t width) {
    // The vector is both work list and result. It grows while it is scanned, so tables come out
    // level by level, an order that tests indexing tables[1] and tables[2] rely on.
    std::vector<TableRef> found{{first, width, 0}};
    for (size_t i = 0; i < found.size(); ++i) {
        // Copied, not referenced: the push_back below may move the vector's elements.
        const TableRef here = found[i];
        for (uint32_t index = 0; index < (1u << here.width); ++index) {
            const CodeEntry &entry = here.table[index];
            if (isLink(entry)) {
                found.push_back({entry.next, uint32_t(entry.op - OP_LITERAL), here.level + 1});
            }
        }
    }
    return found;
}

// The entry just before a table's first one is its header, whose next points to the following
// table of the same build; null ends the chain. A null first table gives an empty chain.
std::vector<const CodeEntry *> chainedTables(const CodeTable *first) {
    std::vector<const CodeEntry *> chain;
    for (const CodeEntry *table = first; table != nullptr; table = (table - 1)->next) {
        chain.push_back(table);
    }
    return chain;
}

struct Resolved {
    bool valid;
    uint8_t op;
    uint16_t value;
    uint32_t dropped;
};

// The lookup every decoder does: width bits, then through links, dropping each entry's bits.
Resolved resolve(const CodeTable *table, uint32_t width, uint64_t input) {
    // The mask keeps the low width bits: width 6 gives 63, so the index is the first six bits of
    // input.
    const CodeEntry *entry = &table[input & ((1u << width) - 1)];
    uint32_t dropped = 0;
    while (entry->op > OP_LITERAL) {
        if (entry->op > OP_LINK_LAST) {
            return {false, entry->op, 0, dropped + entry->bits};
        }
        // The link's own bits go before the sub-table is indexed. For fifteen one bits and tables
        // of widths 6, 6 and 3, the indices are 63, 63 and 7, and the dropped bits add up to 6 + 6
        // + 3 = 15.
        dropped += entry->bits;
        const uint32_t subWidth = entry->op - OP_LITERAL;
        entry = &entry->next[(input >> dropped) & ((1u << subWidth) - 1)];
    }
    return {true, entry->op, entry->value, dropped + entry->bits};
}

// Canonical codes are written first bit highest, but input is consumed from its lowest bit, so
// table indices hold codes reversed: the three-bit code 110 (6) becomes 011 (3).
uint32_t reverseBits(uint32_t value, uint32_t count) {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        reversed |= ((value >> i) & 1) << (count - 1 - i);
    }
    return reversed;
}

// What a symbol's entry must say: op and value, or nothing for symbols that decode as invalid.
struct Meaning {
    bool valid;
    uint8_t op;
    uint16_t value;
};
using MeaningOf = std::function<Meaning(uint32_t symbol)>;

// The value is the symbol itself even from 256 upwards, where only the op changes. Tests that pass
// their whole symbol count as simpleCount expect this of every symbol.
Meaning simpleMeaning(uint32_t symbol) {
    return {true, symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK, static_cast<uint16_t>(symbol)};
}
Meaning distanceMeaning(uint32_t symbol) {
    return {true, static_cast<uint8_t>(DISTANCE_EXTRA[symbol]), DISTANCE_BASE[symbol]};
}
Meaning literalMeaning(uint32_t symbol) {
    if (symbol <= 256) {
        return simpleMeaning(symbol);
    }
    // A length symbol may own a code and still mean nothing, as 286 and 287 do in the fixed code.
    // Its inputs have to resolve as invalid although the code is complete.
    if (LENGTH_EXTRA[symbol - 257] == OP_INVALID) {
        return {false, 0, 0};
    }
    return {true, static_cast<uint8_t>(LENGTH_EXTRA[symbol - 257]), LENGTH_BASE[symbol - 257]};
}

// Every input of the longest length resolves to the canonical symbol with its length dropped;
// inputs that begin with no code resolve to invalid.
void expectCanonicalLookup(const Build &made, const Lengths &lengths, const MeaningOf &meaning) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE(made.table, nullptr);
    uint32_t longest = 0;
    for (uint32_t length : lengths) {
        longest = std::max(longest, length);
    }
    const std::vector<uint32_t> codes = qxtest::canonicalCodes(lengths);
    // One slot for each input of the longest length, at most 2^15 for deflate codes; -1 marks
    // inputs that begin with no code.
    std::vector<int32_t> symbolAt(size_t{1} << longest, -1);
    for (uint32_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            // The reversed code fixes the low bits and leaves the higher ones free, so stepping by
            // 2^length visits every input that starts with it. With a longest length of 4, the
            // two-bit code 10 reverses to 1 and fills slots 1, 5, 9 and 13.
            for (uint32_t x = reverseBits(codes[s], lengths[s]); x < symbolAt.size(); x += 1u << lengths[s]) {
                symbolAt[x] = static_cast<int32_t>(s);
            }
        }
    }
    uint32_t failures = 0;
    // Stops after five mismatches, so that one wrong table does not print thousands of messages.
    for (uint32_t x = 0; x < symbolAt.size() && failures < 5; ++x) {
        const Resolved got = resolve(made.table, made.width, x);
        const int32_t s = symbolAt[x];
        const Meaning want = s < 0 ? Meaning{false, 0, 0} : meaning(static_cast<uint32_t>(s));
        bool ok = got.valid == want.valid;
        if (ok && want.valid) {
            // Reached only for a valid meaning, so s is not negative here. The bits dropped over
            // all levels must add up to the code's own length.
            ok = got.op == want.op && got.value == want.value && got.dropped == lengths[static_cast<uint32_t>(s)];
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "input " << x << " (width " << made.width << "): want symbol " << s << " op "
                          << int(want.op) << " value " << want.value << ", got valid " << got.valid << " op "
                          << int(got.op) << " value " << got.value << " dropped " << got.dropped;
        }
    }
}

// Tables obey the geometry: the first level is 2^width, no sub-table is wider, and the
// header chain holds exactly the tables that links reach, each reached once.
void expectSoundTables(const Build &made) {
    ASSERT_NE(made.table, nullptr);
    const std::vector<TableRef> reached = reachableTables(made.table, made.width);
    std::map<const CodeEntry *, int> linksTo;
    for (const TableRef &ref : reached) {
        // The first table is in the list without any link to it, so its count is 1 as well and the
        // check below needs no exception for it.
        ++linksTo[ref.table];
        EXPECT_LE(ref.width, made.width) << "a level-" << ref.level << " table wider than the first level";
    }
    const std::vector<const CodeEntry *> chain = chainedTables(made.table);
    EXPECT_EQ(chain.size(), reached.size());
    EXPECT_EQ(chain.front(), made.table);
    for (const CodeEntry *table : chain) {
        // A chained table that no link reaches counts 0 here, and one shared by two links counts
        // 2. Together with the equal sizes this proves both walks found the same tables.
        EXPECT_EQ(linksTo[table], 1);
    }
}

// At width 7 the 24 seven-bit codes are leaves of the first level. The 152 eight-bit codes pair up
// in 76 two-entry tables and the 112 nine-bit codes fill 28 four-entry ones: 76 + 28 = 104 links,
// and 105 tables with the first.
TEST(CodeTable, FixedLiteralCode) {
    const Lengths lengths = qxtest::fixedLiteralLengths();
    auto made = buildLiterals(lengths, 7);
    ASSERT_EQ(made->result, BUILD_COMPLETE);
    EXPECT_EQ(made->width, 7u);
    const std::vector<TableRef> tables = reachableTables(made->table, made->width);
    EXPECT_EQ(tables.size(), 105u);
    EXPECT_EQ(chainedTables(made->table).size(), 105u);
    uint32_t leaves = 0, links = 0, twoEntry = 0, fourEntry = 0;
    for (uint32_t index = 0; index < 128; ++index) {
        const CodeEntry &entry = made->table[index];
        if (isLink(entry)) {
            ++links;
            EXPECT_EQ(entry.bits, 7u);
            twoEntry += entry.op == OP_LITERAL + 1;
            fourEntry += entry.op == OP_LITERAL + 2;
        } else if (entry.bits == 7) {
            ++leaves;
        }
    }
    EXPECT_EQ(leaves, 24u);
    EXPECT_EQ(links, 104u);
    EXPECT_EQ(twoEntry, 76u);
    EXPECT_EQ(fourEntry, 28u);
    expectSoundTables(*made);
    expectCanonicalLookup(*made, lengths, literalMeaning);
}

TEST(CodeTable, FixedDistanceCodeIsIncompleteWithTwoInvalidIndices) {
    const Lengths lengths(30, 5);
    auto made = buildDistances(lengths, 5);
    EXPECT_EQ(made->result, BUILD_INCOMPLETE);
    EXPECT_EQ(made->width, 5u);
    ASSERT_EQ(chainedTables(made->table).size(), 1u);
    for (uint32_t index = 0; index < 32; ++index) {
        const CodeEntry &entry = made->table[index];
        // Codes 30 and 31 belong to no symbol. Reversed over five bits, 11110 is index 15 and
        // 11111 is index 31.
        if (index == 15 || index == 31) {
            EXPECT_EQ(entry.op, OP_INVALID) << index;
        } else {
            const uint32_t symbol = reverseBits(index, 5);
            EXPECT_EQ(entry.op, DISTANCE_EXTRA[symbol]) << index;
            EXPECT_EQ(entry.value, DISTANCE_BASE[symbol]) << index;
            EXPECT_EQ(entry.bits, 5u) << index;
        }
    }
}

TEST(CodeTable, SubTablesWidenUntilTheCodesFillThem) {
    Lengths lengths(30, 0);
    for (uint32_t s = 0; s < 15; ++s) {
        lengths[s] = s + 1;
    }
    // A second fifteen-bit code fills the last gap: 1/2 + 1/4 + ... + 1/2^15 + 1/2^15 = 1.
    lengths[15] = 15;
    auto made = buildDistances(lengths, 6);
    ASSERT_EQ(made->result, BUILD_COMPLETE);
    EXPECT_EQ(made->width, 6u);
    const std::vector<TableRef> tables = reachableTables(made->table, made->width);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].width, 6u);
    EXPECT_EQ(tables[1].width, 6u);
    EXPECT_EQ(tables[1].level, 1u);
    EXPECT_EQ(tables[2].width, 3u);
    EXPECT_EQ(tables[2].level, 2u);
    // Only the prefix of six ones carries codes longer than six bits, so index 63 is the first
    // level's single link.
    EXPECT_EQ(made->table[63].next, tables[1].table);
    expectSoundTables(*made);
    expectCanonicalLookup(*made, lengths, distanceMeaning);
}

// Under the prefix 11111 the first code is eleven bits long: its sub-table must still stay
// within the first level's width, and every code must resolve.
TEST(CodeTable, LongCodesUnderAPrefixStayWithinTheWidth) {
    Lengths lengths = {1, 2, 3, 4, 5};
    // The five short codes leave 1/32 of the code space, and 64 codes of eleven bits take 64/2048
    // = 1/32. Six bits remain after the prefix, one more than the width, so a single sub-table
    // cannot hold them.
    lengths.resize(5 + 64, 11);
    auto made = build(lengths, 5, static_cast<uint32_t>(lengths.size()));
    ASSERT_EQ(made->result, BUILD_COMPLETE);
    EXPECT_EQ(made->width, 5u);
    expectSoundTables(*made);
    expectCanonicalLookup(*made, lengths, simpleMeaning);
}

TEST(CodeTable, SingleOneBitCodeIsComplete) {
    Lengths lengths(30, 0);
    // A lone one-bit code counts as complete although half of its code space is unused. Symbol 3
    // has base 4 and no extra bits, hence value 4 and op 0 below; the other index must be invalid.
    lengths[3] = 1;
    auto made = buildDistances(lengths, 6);
    EXPECT_EQ(made->result, BUILD_COMPLETE);
    ASSERT_EQ(made->width, 1u);
    ASSERT_NE(made->table, nullptr);
    EXPECT_EQ(made->table[0].op, 0u);
    EXPECT_EQ(made->table[0].value, 4u);
    EXPECT_EQ(made->table[0].bits, 1u);
    EXPECT_EQ(made->table[1].op, OP_INVALID);
    EXPECT_EQ(made->table[1].bits, 1u);
    EXPECT_EQ(chainedTables(made->table).size(), 1u);
}

TEST(CodeTable, OneBitCodes) {
    auto two = buildDistances({1, 0, 1}, 6);
    EXPECT_EQ(two->result, BUILD_COMPLETE);
    EXPECT_EQ(two->width, 1u);
    expectCanonicalLookup(*two, {1, 0, 1}, distanceMeaning);

    // Set up after the first build, so the count covers the over-subscribed one alone.
    ScopedHeapScript heap;
    auto three = buildDistances({1, 1, 1}, 6);
    EXPECT_EQ(three->result, BUILD_OVERSUBSCRIBED);
    EXPECT_EQ(three->width, 1u);
    EXPECT_EQ(three->table, nullptr);
    EXPECT_EQ(heap->allocationCount(), 0u);
}

TEST(CodeTable, OverSubscribedAtALongerLengthAllocatesNothing) {
    ScopedHeapScript heap;
    // Three two-bit codes take 3/4, which leaves room for two three-bit codes, not three. The
    // width is still lowered from 9 to 3 before the refusal.
    auto made = build({2, 2, 2, 3, 3, 3}, 9, 6);
    EXPECT_EQ(made->result, BUILD_OVERSUBSCRIBED);
    EXPECT_EQ(made->width, 3u);
    EXPECT_EQ(heap->allocationCount(), 0u);
}

TEST(CodeTable, IncompleteCodeLengthCode) {
    Lengths lengths(19, 0);
    lengths[0] = 1;
    lengths[1] = 2;
    auto made = build(lengths, 7, 19);
    EXPECT_EQ(made->result, BUILD_INCOMPLETE);
    ASSERT_EQ(made->width, 2u);
    ASSERT_NE(made->table, nullptr);
    // Symbol 0 has the one-bit code 0, so it fills both indices whose low bit is 0. Symbol 1 has
    // code 10, reversed to index 1, and the unused code 11 is index 3.
    for (uint32_t index : {0u, 2u}) {
        EXPECT_EQ(made->table[index].op, OP_LITERAL);
        EXPECT_EQ(made->table[index].value, 0u);
        EXPECT_EQ(made->table[index].bits, 1u);
    }
    EXPECT_EQ(made->table[1].op, OP_LITERAL);
    EXPECT_EQ(made->table[1].value, 1u);
    EXPECT_EQ(made->table[1].bits, 2u);
    EXPECT_EQ(made->table[3].op, OP_INVALID);
    EXPECT_EQ(made->table[3].bits, 2u);
}

TEST(CodeTable, WidthIsLoweredToTheLongestCode) {
    const Lengths lengths = {2, 2, 2, 3, 4, 5, 5};
    auto made = build(lengths, 7, 7);
    ASSERT_EQ(made->result, BUILD_COMPLETE);
    EXPECT_EQ(made->width, 5u);
    EXPECT_EQ(chainedTables(made->table).size(), 1u);
    expectCanonicalLookup(*made, lengths, simpleMeaning);
}

TEST(CodeTable, WidthIsRaisedToTheShortestCode) {
    const Lengths lengths(256, 8);
    auto made = build(lengths, 6, 256);
    ASSERT_EQ(made->result, BUILD_COMPLETE);
    EXPECT_EQ(made->width, 8u);
    EXPECT_EQ(chainedTables(made->table).size(), 1u);
    for (uint32_t index = 0; index < 256; ++index) {
        EXPECT_EQ(made->table[index].op, OP_LITERAL);
        // With 256 codes of eight bits each, a symbol's code equals the symbol, so an index holds
        // its own reversal.
        EXPECT_EQ(made->table[index].value, reverseBits(index, 8));
        EXPECT_EQ(made->table[index].bits, 8u);
    }
}

TEST(CodeTable, AllLengthsZeroGiveNoTable) {
    ScopedHeapScript heap;
    // Success does not imply a table: callers get a null pointer and width 0 with BUILD_COMPLETE.
    auto made = buildDistances(Lengths(30, 0), 6);
    EXPECT_EQ(made->result, BUILD_COMPLETE);
    EXPECT_EQ(made->table, nullptr);
    EXPECT_EQ(made->width, 0u);
    EXPECT_EQ(heap->allocationCount(), 0u);
}

// The example code of RFC 1951 3.2.2: A..H with lengths 3,3,3,3,3,2,4,4.
TEST(CodeTable, EqualLengthsTakeConsecutiveCodesInSymbolOrder) {
    auto made = build({3, 3, 3, 3, 3, 2, 4, 4}, 4, 8);
    ASSERT_EQ(made->result, BUILD_COMPLETE);
    const std::vector<std::pair<const char *, uint32_t>> codes = {{"010", 0}, {"011", 1}, {"100", 2},  {"101", 3},
                                                                  {"110", 4}, {"00", 5},  {"1110", 6}, {"1111", 7}};
    for (const auto &[code, symbol] : codes) {
        uint32_t input = 0;
        const uint32_t length = static_cast<uint32_t>(std::strlen(code));
        for (uint32_t i = 0; i < length; ++i) {
            input |= uint32_t(code[i] - '0') << i; // the first code bit is read first
        }
        // Input bits past the code are zero here. For "110" the input is 3, and resolve must drop
        // three bits although the index has four.
        const Resolved got = resolve(made->table, made->width, input);
        EXPECT_TRUE(got.valid) << code;
        EXPECT_EQ(got.value, symbol) << code;
        EXPECT_EQ(got.dropped, length) << code;
    }
}

TEST(CodeTable, RandomCompleteCodesResolveCanonically) {
    qxtest::TestRandom random(20240611);
    for (uint32_t round = 0; round < 60; ++round) {
        const uint32_t symbolCount = random.between(2, 288);
        std::vector<uint32_t> symbols;
        for (uint32_t s = 0; s < symbolCount; ++s) {
            if (random.chance(3, 4)) {
                symbols.push_back(s);
            }
        }
        // A single symbol could not fill the code space. Since symbolCount is at least 2, the two
        // replacements are distinct.
        if (symbols.size() < 2) {
            symbols = {0, symbolCount - 1};
        }
        const Lengths lengths = qxtest::randomCodeLengths(random, symbolCount, symbols, random.between(9, 15));
        for (uint32_t width = 5; width <= 10; ++width) {
            SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(width));
            auto made = build(lengths, width, symbolCount);
            ASSERT_EQ(made->result, BUILD_COMPLETE);
            expectSoundTables(*made);
            expectCanonicalLookup(*made, lengths, simpleMeaning);
        }
    }
}

TEST(CodeTable, AllocationFailureAtAnyTableFreesEverything) {
    Lengths widening(30, 0);
    for (uint32_t s = 0; s < 15; ++s) {
        widening[s] = s + 1;
    }
    widening[15] = 15;
    const std::vector<std::pair<Lengths, uint32_t>> cases = {
        {qxtest::fixedLiteralLengths(), 7}, {widening, 6}, {Lengths(30, 5), 5}};
    for (const auto &[lengths, width] : cases) {
        uint32_t tables;
        {
            ScopedHeapScript heap;
            // Every symbol is simple here, so the null base and extra arrays are not needed.
            auto made = build(lengths, width, static_cast<uint32_t>(lengths.size()));
            // Accepts an incomplete code too, since the third case, thirty five-bit codes, is one.
            ASSERT_LE(made->result, BUILD_INCOMPLETE);
            tables = heap->plainCount();
            EXPECT_EQ(tables, chainedTables(made->table).size());
        }
        for (uint32_t k = 1; k <= tables; ++k) {
            SCOPED_TRACE("failing table " + std::to_string(k) + " of " + std::to_string(tables));
            ScopedHeapScript heap;
            // Numbered from 1, so the loop makes each table's allocation fail in turn, from the
            // first level to the last sub-table.
            heap->failPlainAt = k;
            CodeTable *table = nullptr;
            uint32_t lookupWidth = width;
            const uint32_t count = static_cast<uint32_t>(lengths.size());
            // Called directly rather than through build, whose Build would release a leftover
            // table before the live blocks are checked.
            const int32_t result = buildCodeTable(lengths.data(), count, count, nullptr, nullptr, &table, lookupWidth);
            EXPECT_EQ(result, BUILD_NO_MEMORY);
            EXPECT_TRUE(heap->live.empty()) << heap->live.size() << " blocks leaked";
            EXPECT_EQ(heap->badReleases, 0u);
        }
    }
}

} // namespace
