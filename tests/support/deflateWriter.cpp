// SPDX-License-Identifier: MIT
#include "support/deflateWriter.h"
#include "support/referenceCrc32.h"

#include <algorithm>
#include <array>

namespace qxtest {

// Appends the low count bits of value, least significant first. Fewer than 8 bits stay pending
// between calls, so up to 32 more always fit in the 64-bit accumulator.
void BitWriter::bits(uint32_t value, uint32_t count) {
    // A count of 32 has its own mask because shifting a 32-bit 1 by 32 is undefined.
    pending |= uint64_t(value & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1))) << pendingCount;
    pendingCount += count;
    while (pendingCount >= 8) {
        bytes.push_back(static_cast<uint8_t>(pending));
        pending >>= 8;
        pendingCount -= 8;
    }
}

// Huffman codes go into the stream from their most significant bit, while bits() starts at the
// least, so the code is mirrored first: 110 of length 3 is passed on as 011.
void BitWriter::code(uint32_t codeValue, uint32_t length) {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < length; ++i) {
        reversed |= ((codeValue >> i) & 1) << (length - 1 - i);
    }
    bits(reversed, length);
}

void BitWriter::align() {
    if (pendingCount != 0) {
        bits(0, 8 - pendingCount);
    }
}

// The padding stays in the writer, so anything written afterwards starts on a byte boundary.
Bytes BitWriter::finish() {
    align();
    return bytes;
}

// Codes of one length are consecutive in symbol order, and each length starts where the shorter
// ones leave off. Lengths {2, 1, 3, 3} give first codes 0, 10 and 110, so the symbols get 10, 0,
// 110 and 111. Lengths may not exceed 16, the last index of the tables.
std::vector<uint32_t> canonicalCodes(const std::vector<uint32_t> &lengths) {
    std::array<uint32_t, 17> count{};
    for (uint32_t length : lengths) {
        ++count[length];
    }
    // Symbols without a code must not count, or they would push up the first code of every length.
    count[0] = 0;
    std::array<uint32_t, 17> next{};
    uint32_t code = 0;
    for (uint32_t bitsLength = 1; bitsLength <= 16; ++bitsLength) {
        code = (code + count[bitsLength - 1]) << 1;
        next[bitsLength] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) {
            codes[symbol] = next[lengths[symbol]]++;
        }
    }
    return codes;
}

namespace {
// Index i stands for symbol 257 + i; the table below gives the extra bits of the same symbol.
constexpr std::array<uint32_t, 29> LENGTH_BASES = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint32_t, 29> LENGTH_EXTRAS = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint32_t, 30> DISTANCE_BASES = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint32_t, 30> DISTANCE_EXTRAS = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the lengths of the code length code; trailing zeros in
// this order can be left out.
constexpr std::array<uint32_t, 19> ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
} // namespace

// Searches from the largest base down, so the first base not above the length wins: 14 finds base
// 13 at index 9 and gives symbol 266 with one extra bit of value 1. Lengths below 3 end up as
// symbol 257.
SymbolBits lengthSymbol(uint32_t length) {
    for (uint32_t i = 29; i-- > 0;) {
        // 258 has its own symbol although 284 with all extra bits set would reach 258 too.
        if (length >= LENGTH_BASES[i] && (i != 27 || length < 258)) {
            return {257 + i, LENGTH_EXTRAS[i], length - LENGTH_BASES[i]};
        }
    }
    return {257, 0, 0};
}

// Same search as for lengths: distance 6 finds base 5 at index 4 and gives symbol 4 with one extra
// bit of value 1.
SymbolBits distanceSymbol(uint32_t distance) {
    for (uint32_t i = 30; i-- > 0;) {
        if (distance >= DISTANCE_BASES[i]) {
            return {i, DISTANCE_EXTRAS[i], distance - DISTANCE_BASES[i]};
        }
    }
    return {0, 0, 0};
}

// All 288 symbols are needed although 286 and 287 stand for no length: they count among the 8-bit
// codes, so the 9-bit codes start at (48 + 152) * 2 = 400. Without them they would start at 396.
std::vector<uint32_t> fixedLiteralLengths() {
    std::vector<uint32_t> lengths(288);
    for (uint32_t s = 0; s < 288; ++s) {
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    return lengths;
}

std::vector<uint32_t> fixedDistanceLengths() { return std::vector<uint32_t>(30, 5); }

// The length field has 16 bits, so data may hold at most 65535 bytes. It is followed by its
// complement, and both start on a byte boundary.
void writeStoredBlock(BitWriter &writer, bool final, const Bytes &data) {
    writer.bits(final ? 1 : 0, 1);
    writer.bits(0, 2);
    writer.align();
    const uint32_t length = static_cast<uint32_t>(data.size());
    writer.bits(length, 16);
    writer.bits(~length & 0xFFFF, 16);
    for (uint8_t byte : data) {
        writer.bits(byte, 8);
    }
}

// A token of length 0 is a literal, any other a copy. Each symbol used, 256 included, needs a
// nonzero length in its table, since a code of length 0 writes no bits.
void writeTokens(BitWriter &writer, const std::vector<Token> &tokens, const std::vector<uint32_t> &literalLengths,
                 const std::vector<uint32_t> &distanceLengths) {
    const std::vector<uint32_t> literalCodes = canonicalCodes(literalLengths);
    const std::vector<uint32_t> distanceCodes = canonicalCodes(distanceLengths);
    for (const Token &token : tokens) {
        if (token.length == 0) {
            writer.code(literalCodes[token.literal], literalLengths[token.literal]);
            continue;
        }
        const SymbolBits length = lengthSymbol(token.length);
        writer.code(literalCodes[length.symbol], literalLengths[length.symbol]);
        // Extra bits are plain numbers, so they go through bits() and not through the mirroring
        // code().
        writer.bits(length.extraValue, length.extraBits);
        const SymbolBits distance = distanceSymbol(token.distance);
        writer.code(distanceCodes[distance.symbol], distanceLengths[distance.symbol]);
        writer.bits(distance.extraValue, distance.extraBits);
    }
    // Symbol 256 ends the block, even one without tokens.
    writer.code(literalCodes[256], literalLengths[256]);
}

void writeFixedBlock(BitWriter &writer, bool final, const std::vector<Token> &tokens) {
    writer.bits(final ? 1 : 0, 1);
    writer.bits(1, 2);
    writeTokens(writer, tokens, fixedLiteralLengths(), fixedDistanceLengths());
}

// Turns lengths into symbols 0 to 15 for a length itself, 16 for repeats of the previous one, and
// 17 and 18 for short and long runs of zeros. With runs on, 150 zeros become {18, 127} for 138 of
// them and {18, 1} for the other 12.
std::vector<CodeLengthOp> encodeCodeLengths(const std::vector<uint32_t> &lengths, bool useRuns) {
    std::vector<CodeLengthOp> ops;
    size_t i = 0;
    while (i < lengths.size()) {
        const uint32_t value = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value) {
            ++run;
        }
        if (!useRuns || run < 3) {
            ops.push_back({value, 0});
            ++i;
            continue;
        }
        if (value == 0) {
            const size_t take = std::min<size_t>(run, 138);
            if (take >= 11) {
                ops.push_back({18, static_cast<uint32_t>(take - 11)});
            } else {
                ops.push_back({17, static_cast<uint32_t>(take - 3)});
            }
            i += take;
            continue;
        }
        // A length, then repeats of it in runs of 3 to 6.
        ops.push_back({value, 0});
        ++i;
        size_t left = run - 1;
        // One or two left over are too few for a repeat and go back to the outer loop as plain
        // lengths: eight 5s become {5, 0}, {16, 3}, {5, 0}.
        while (left >= 3) {
            const size_t take = std::min<size_t>(left, 6);
            ops.push_back({16, static_cast<uint32_t>(take - 3)});
            left -= take;
            i += take;
        }
    }
    return ops;
}

// Builds a complete code over just the symbols that occur in ops. With five of them k is 3, so
// three get 2 bits and two get 3 bits: 3/4 + 2/8 = 1.
std::vector<uint32_t> codeLengthCodeFor(const std::vector<CodeLengthOp> &ops) {
    std::vector<uint32_t> used;
    for (const CodeLengthOp &op : ops) {
        if (std::find(used.begin(), used.end(), op.symbol) == used.end()) {
            used.push_back(op.symbol);
        }
    }
    std::sort(used.begin(), used.end());
    std::vector<uint32_t> lengths(19, 0);
    const uint32_t n = static_cast<uint32_t>(used.size());
    // The general rule would give a lone symbol k = 0 and so no code at all.
    if (n == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    uint32_t k = 0;
    while ((1u << k) < n) {
        ++k;
    }
    // 2^k - n codes of k - 1 bits and the rest of k bits fill the code space exactly.
    const uint32_t shorter = (1u << k) - n;
    for (uint32_t i = 0; i < n; ++i) {
        lengths[used[i]] = i < shorter ? k - 1 : k;
    }
    return lengths;
}

// Fields set in the header replace what would be derived from the lengths, and nothing checks that
// they agree, so a test can write headers that contradict themselves.
void writeDynamicHeader(BitWriter &writer, bool final, const DynamicHeader &header) {
    // Both tables are joined before encoding, so a run may cross from the literal lengths into the
    // distance lengths.
    std::vector<uint32_t> all = header.literalLengths;
    all.insert(all.end(), header.distanceLengths.begin(), header.distanceLengths.end());
    const std::vector<CodeLengthOp> ops = header.ops.empty() ? encodeCodeLengths(all, header.useRuns) : header.ops;
    const std::vector<uint32_t> clLengths =
        header.codeLengthLengths.empty() ? codeLengthCodeFor(ops) : header.codeLengthLengths;
    uint32_t clCount = 19;
    if (header.codeLengthCount >= 0) {
        clCount = static_cast<uint32_t>(header.codeLengthCount);
    } else {
        // Stops at 4 because the field stores the count minus 4.
        while (clCount > 4 && clLengths[ORDER[clCount - 1]] == 0) {
            --clCount;
        }
    }
    writer.bits(final ? 1 : 0, 1);
    writer.bits(2, 2);
    // Needs at least 257 literal lengths, here and one distance length below, as the subtractions
    // would otherwise wrap.
    writer.bits(static_cast<uint32_t>(header.literalLengths.size() - 257), 5);
    writer.bits(static_cast<uint32_t>(header.distanceLengths.size() - 1), 5);
    writer.bits(clCount - 4, 4);
    for (uint32_t j = 0; j < clCount; ++j) {
        writer.bits(clLengths[ORDER[j]], 3);
    }
    const std::vector<uint32_t> clCodes = canonicalCodes(clLengths);
    // Extra bits of symbols 16, 17 and 18, in that order.
    static constexpr uint32_t EXTRA_BITS[3] = {2, 3, 7};
    for (const CodeLengthOp &op : ops) {
        writer.code(clCodes[op.symbol], clLengths[op.symbol]);
        if (op.symbol >= 16) {
            writer.bits(op.extra, EXTRA_BITS[op.symbol - 16]);
        }
    }
}

// The tokens are coded with the header's length tables even when its ops describe other lengths.
void writeDynamicBlock(BitWriter &writer, bool final, const DynamicHeader &header, const std::vector<Token> &tokens) {
    writeDynamicHeader(writer, final, header);
    writeTokens(writer, tokens, header.literalLengths, header.distanceLengths);
}

uint32_t referenceCrc32(const Bytes &data) { return qxtestCrc32(data.data(), data.size()); }

// The checksum and size are written as given, least significant byte first, so a test can pass
// values that don't match the data.
Bytes gzipMemberWithTrailer(const Bytes &deflate, uint32_t crc, uint32_t size) {
    Bytes member(10 + deflate.size());
    const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    std::copy(header, header + 10, member.begin());
    std::copy(deflate.begin(), deflate.end(), member.begin() + 10);
    for (uint32_t value : {crc, size}) {
        for (int shift = 0; shift < 32; shift += 8) {
            member.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return member;
}

// The optional fields go between the 10-byte header and the deflate data. They are not compared
// with flags, so the caller keeps the two in step.
Bytes gzipMember(const Bytes &deflate, const Bytes &original, uint8_t flags, const Bytes &optionalFields) {
    Bytes member = gzipMemberWithTrailer(deflate, referenceCrc32(original), static_cast<uint32_t>(original.size()));
    member[3] = flags;
    member.insert(member.begin() + 10, optionalFields.begin(), optionalFields.end());
    return member;
}

// Computes what a decoder should produce. The history only serves as a source for copies and is
// cut off the result.
Bytes expandTokens(const std::vector<Token> &tokens, Bytes history) {
    const size_t start = history.size();
    Bytes out = std::move(history);
    for (const Token &token : tokens) {
        if (token.length == 0) {
            out.push_back(token.literal);
            continue;
        }
        for (uint32_t i = 0; i < token.length; ++i) {
            // Read again for each byte, so a copy can use bytes it has just written: distance 1
            // and length 4 after an 'a' add four more. A source before the start of the history
            // yields 0.
            const size_t position = out.size();
            out.push_back(position >= token.distance ? out[position - token.distance] : 0);
        }
    }
    return Bytes(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

} // namespace qxtest
