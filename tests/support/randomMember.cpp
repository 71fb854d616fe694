// SPDX-License-Identifier: MIT
#include "support/randomMember.h"

#include <algorithm>

namespace qxtest {

// Builds random gzip members from a seed, together with the bytes they should decode to.
// makeRandomMember picks the block kinds; for a compressed block it draws tokens, fits a header to
// them if the block is dynamic, and writes it. The expected output grows block by block and serves
// as history for the copies of later blocks. One TestRandom runs through all of it, so adding,
// removing or moving a draw changes what the later draws give for the same seed.
uint64_t TestRandom::next() {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 0..bound - 1; bound must not be 0, as it is the divisor.
uint32_t TestRandom::below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

// The symbols must be distinct and below symbolCount, and no more than 2^maxLength of them, or the
// search for a leaf to split never ends. An empty list gives all zero lengths.
std::vector<uint32_t> randomCodeLengths(TestRandom &random, uint32_t symbolCount, const std::vector<uint32_t> &symbols,
                                        uint32_t maxLength) {
    std::vector<uint32_t> lengths(symbolCount, 0);
    // A lone symbol would keep the root's depth 0, which means no code, so it gets one bit
    // instead.
    if (symbols.size() == 1) {
        lengths[symbols[0]] = 1;
        return lengths;
    }
    // Splitting leaves of a code tree keeps the code complete; splitting the newest leaf
    // again and again grows the long, skewed codes that multi-level tables need.
    std::vector<uint32_t> leaves{0};
    const uint32_t skew = random.below(3); // 0 balanced, 1 chains, 2 mixed
    size_t newest = 0;
    while (leaves.size() < symbols.size()) {
        size_t pick;
        const bool chain = skew == 1 || (skew == 2 && random.chance(1, 2));
        if (chain && leaves[newest] < maxLength) {
            pick = newest;
        } else {
            // A complete tree with fewer than 2^maxLength leaves has at least one above the limit,
            // so this retry finds one.
            do {
                pick = random.below(static_cast<uint32_t>(leaves.size()));
            } while (leaves[pick] >= maxLength);
        }
        ++leaves[pick];
        leaves.push_back(leaves[pick]);
        newest = random.chance(1, 2) ? pick : leaves.size() - 1;
    }
    // Shuffles the depths, so that a symbol's code length does not depend on its place in the
    // list.
    for (size_t i = leaves.size(); i > 1; --i) {
        std::swap(leaves[i - 1], leaves[random.below(static_cast<uint32_t>(i))]);
    }
    for (size_t i = 0; i < symbols.size(); ++i) {
        lengths[symbols[i]] = leaves[i];
    }
    return lengths;
}

namespace {

uint32_t pickLength(TestRandom &random) {
    switch (random.below(6)) {
    case 0:
        return 258;
    case 1:
        return random.between(3, 258);
    case 2:
        return random.between(100, 258);
    default:
        return random.between(3, 12);
    }
}

// position is the number of bytes produced so far. Half of the draws stay within reach of real
// output, or take 1..300 when there is none yet.
uint32_t pickDistance(TestRandom &random, uint64_t position) {
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(position, 32768));
    switch (random.below(10)) {
    case 0:
        return 32768;
    case 1:
        return random.between(1, 32768); // often before the start of a short output: zeros
    case 2:
    case 3:
        return random.between(1, 4);
    case 4:
        return reach > 0 ? reach : 1;
    default:
        return reach > 0 ? random.between(1, reach) : random.between(1, 300);
    }
}

std::vector<Token> randomTokens(TestRandom &random, uint64_t position, uint32_t count) {
    // A narrow alphabet now and then gives skewed literal statistics and long repeats.
    const uint32_t alphabet = random.chance(1, 3) ? random.between(1, 8) : 256;
    const uint32_t base = random.below(256);
    const uint32_t copyShare = random.below(4); // in eighths
    std::vector<Token> tokens;
    tokens.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (random.below(8) < copyShare) {
            const Token token = copy(pickLength(random), pickDistance(random, position));
            position += token.length;
            tokens.push_back(token);
        } else {
            // The cast wraps around: base 250 plus 7 gives the byte 1.
            tokens.push_back(literal(static_cast<uint8_t>(base + random.below(alphabet))));
            position += 1;
        }
    }
    return tokens;
}

// Returns the symbols sorted and without duplicates. A draw may hit a symbol already present, so
// extras is only an upper limit on what is added.
std::vector<uint32_t> withExtras(TestRandom &random, std::vector<uint32_t> symbols, uint32_t symbolCount,
                                 uint32_t extras) {
    for (uint32_t i = 0; i < extras; ++i) {
        symbols.push_back(random.below(symbolCount));
    }
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    return symbols;
}

// least is the smallest depth with room for all symbols, 3 for five of them. A third of the time
// the limit is drawn from least upwards, which forces flatter codes but never one too small for
// randomCodeLengths.
uint32_t randomMaxLength(TestRandom &random, size_t symbols, uint32_t longest) {
    uint32_t least = 1;
    while ((size_t{1} << least) < symbols) {
        ++least;
    }
    return random.chance(2, 3) ? longest : random.between(least, longest);
}

DynamicHeader randomDynamicHeader(TestRandom &random, const std::vector<Token> &tokens) {
    // 256 is the end-of-block symbol, which a block needs even without tokens.
    std::vector<uint32_t> literals{256};
    std::vector<uint32_t> distances;
    for (const Token &token : tokens) {
        if (token.length == 0) {
            literals.push_back(token.literal);
        } else {
            literals.push_back(lengthSymbol(token.length).symbol);
            distances.push_back(distanceSymbol(token.distance).symbol);
        }
    }
    std::sort(literals.begin(), literals.end());
    std::sort(distances.begin(), distances.end());
    distances.erase(std::unique(distances.begin(), distances.end()), distances.end());

    DynamicHeader header;
    // The count must cover the highest symbol used: with 280 as the highest it is 281..286, with
    // literals only 257..286.
    const uint32_t literalCount = random.between(std::max<uint32_t>(257, literals.back() + 1), 286);
    std::vector<uint32_t> literalSymbols =
        withExtras(random, literals, literalCount, random.chance(1, 2) ? 0 : random.between(1, 40));
    // Happens when the block has no tokens and drew no extras. The second symbol comes from below
    // 256, so it cannot be 256 again, and the code gets two one-bit entries.
    if (literalSymbols.size() == 1) {
        literalSymbols = withExtras(random, literalSymbols, 256, 1);
    }
    header.literalLengths =
        randomCodeLengths(random, literalCount, literalSymbols, randomMaxLength(random, literalSymbols.size(), 15));

    const uint32_t leastDistances = distances.empty() ? 1 : distances.back() + 1;
    const uint32_t distanceCount = random.chance(1, 2) ? random.between(leastDistances, 30) : leastDistances;
    if (distances.empty() && random.chance(1, 2)) {
        header.distanceLengths.assign(distanceCount, 0); // no distance code at all
    } else {
        std::vector<uint32_t> distanceSymbols = distances;
        // A single distance is left alone half of the time, which gives the one-bit code with its
        // other half unused. Without copies the lower bound distances.empty() counts as 1, so at
        // least one symbol exists.
        if (distances.empty() || distances.size() > 1 || random.chance(1, 2)) {
            distanceSymbols = withExtras(random, distances, distanceCount, random.between(distances.empty(), 6));
        }
        header.distanceLengths = randomCodeLengths(random, distanceCount, distanceSymbols,
                                                   randomMaxLength(random, distanceSymbols.size(), 15));
    }

    header.useRuns = random.chance(3, 4);
    // DEFLATE sends both sets of lengths as one sequence, in which a run may cross from the
    // literals into the distances.
    std::vector<uint32_t> all = header.literalLengths;
    all.insert(all.end(), header.distanceLengths.begin(), header.distanceLengths.end());
    header.ops = encodeCodeLengths(all, header.useRuns);
    std::vector<uint32_t> used;
    for (const CodeLengthOp &op : header.ops) {
        used.push_back(op.symbol);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // The limit is 7 because the header stores each of these lengths in three bits.
    header.codeLengthLengths = randomCodeLengths(random, 19, used, randomMaxLength(random, used.size(), 7));
    header.codeLengthCount = random.chance(1, 4) ? 19 : -1;
    return header;
}

} // namespace

// At least one of stored, fixed and dynamic must be set, or the draw of a kind divides by zero.
RandomMember makeRandomMember(uint64_t seed, const RandomMemberOptions &options) {
    TestRandom random(seed);
    const bool big = options.bigOneIn != 0 && random.chance(1, options.bigOneIn);
    const uint32_t scale = big ? 40 : 1;
    std::vector<char> kinds;
    if (options.stored) {
        kinds.push_back('s');
    }
    if (options.fixed) {
        kinds.push_back('f');
    }
    if (options.dynamic) {
        kinds.push_back('d');
    }

    RandomMember result;
    BitWriter writer;
    const uint32_t blocks = random.between(1, std::max<uint32_t>(1, options.maxBlocks));
    for (uint32_t b = 0; b < blocks; ++b) {
        const bool final = b + 1 == blocks;
        const char kind = kinds[random.below(static_cast<uint32_t>(kinds.size()))];
        result.blockKinds.push_back(kind);
        if (kind == 's') {
            // A stored block's length field has 16 bits, hence the cap at 65535 even for big
            // members.
            Bytes data(random.between(0, std::min<uint32_t>(65535, options.maxStoredBytes * (big ? 20 : 1))));
            for (uint8_t &byte : data) {
                byte = static_cast<uint8_t>(random.next());
            }
            writeStoredBlock(writer, final, data);
            result.expected.insert(result.expected.end(), data.begin(), data.end());
            continue;
        }
        const std::vector<Token> tokens =
            randomTokens(random, result.expected.size(), random.between(0, options.maxTokensPerBlock * scale));
        if (kind == 'f') {
            writeFixedBlock(writer, final, tokens);
        } else {
            writeDynamicBlock(writer, final, randomDynamicHeader(random, tokens), tokens);
        }
        // Expanded against all earlier output, since copies may reach back across block
        // boundaries.
        const Bytes produced = expandTokens(tokens, result.expected);
        result.expected.insert(result.expected.end(), produced.begin(), produced.end());
    }
    result.deflate = writer.finish();
    result.member = gzipMember(result.deflate, result.expected);
    return result;
}

} // namespace qxtest
