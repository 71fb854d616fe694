// SPDX-License-Identifier: MIT
#include "parallelInputs.h"

#include <algorithm>
#include <array>
#include <zlib.h>

#include "support/deflateWriter.h"

namespace qxfuzz {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t UNIT = 32768;

// Deterministic, so that a recipe always builds the same input.
struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
};

Random seeded(const uint8_t *body, size_t length, uint8_t salt) {
    uint64_t hash = 1469598103934665603u ^ salt;
    for (size_t i = 0; i < length; ++i) {
        hash = (hash ^ body[i]) * 1099511628211u;
    }
    return Random{hash};
}

uint32_t crcOf(const uint8_t *data, size_t length) {
    uLong crc = crc32(0, nullptr, 0);
    while (length != 0) {
        const uInt step = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = crc32(crc, data, step);
        data += step;
        length -= step;
    }
    return static_cast<uint32_t>(crc);
}

void appendLittle32(Bytes &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

constexpr std::array<uint8_t, 10> HEADER = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};

void appendTrailer(Bytes &out, const Bytes &original) {
    appendLittle32(out, crcOf(original.data(), original.size()));
    appendLittle32(out, static_cast<uint32_t>(original.size()));
}

// Text-like bytes from the body: slices of it, letters, and copies from further back than a
// window, so that compressors find matches of every distance.
Bytes dataFrom(const uint8_t *body, size_t length, uint64_t size, Random &random) {
    Bytes data;
    data.reserve(size);
    while (data.size() < size) {
        const uint32_t kind = random.below(8);
        if (kind < 4 && length != 0) {
            const size_t from = random.below(static_cast<uint32_t>(length));
            const size_t count = std::min<size_t>(1 + random.below(64), length - from);
            data.insert(data.end(), body + from, body + from + count);
        } else if (kind < 6 || data.size() < 1024) {
            for (uint32_t i = 1 + random.below(16); i != 0; --i) {
                data.push_back(static_cast<uint8_t>("etaoin shrdlu\n"[random.below(14)]));
            }
        } else {
            const size_t distance = 1 + random.below(static_cast<uint32_t>(std::min<size_t>(data.size(), 65536)));
            const size_t count = 3 + random.below(300);
            for (size_t i = 0; i < count; ++i) {
                data.push_back(data[data.size() - distance]);
            }
        }
    }
    data.resize(size);
    return data;
}

// A gzip member by zlib; flushEvery (bytes of input, 0: never) ends blocks where a finder can
// meet them, full flushes also forgetting the window.
Bytes zlibMember(const Bytes &data, int level, int strategy, uint64_t flushEvery, int flush) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK) {
        return {};
    }
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64 + data.size() / 1000 * 6);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    uint64_t done = 0;
    while (done < data.size()) {
        const uint64_t step = flushEvery != 0 ? std::min<uint64_t>(flushEvery, data.size() - done) : data.size() - done;
        stream.next_in = const_cast<Bytef *>(data.data() + done);
        stream.avail_in = static_cast<uInt>(step);
        done += step;
        if (deflate(&stream, done == data.size() ? Z_FINISH : flush) == Z_STREAM_ERROR || stream.avail_out == 0) {
            deflateEnd(&stream);
            return {};
        }
    }
    if (data.empty()) {
        deflate(&stream, Z_FINISH);
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zlib member's header given optional fields as flags say (FEXTRA, FNAME, FCOMMENT, and FHCRC
// with its CRC-16, wrong where wrongCrc), the fields' bytes from the body.
Bytes withHeaderFields(const Bytes &member, uint32_t flags, bool wrongCrc, const uint8_t *body, size_t length,
                       Random &random) {
    if (member.size() < HEADER.size()) {
        return member;
    }
    Bytes header(member.begin(), member.begin() + HEADER.size());
    header[3] = static_cast<uint8_t>(flags);
    const auto text = [&](size_t count, bool zeros) {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = length != 0 ? body[random.below(static_cast<uint32_t>(length))] : 'f';
            header.push_back(zeros || byte != 0 ? byte : 'z');
        }
    };
    if ((flags & 0x04) != 0) {
        const uint32_t extra = random.below(4) == 0 ? random.below(65536) : random.below(40);
        header.push_back(static_cast<uint8_t>(extra));
        header.push_back(static_cast<uint8_t>(extra >> 8));
        text(extra, true);
    }
    for (const uint32_t field : {0x08u, 0x10u}) {
        if ((flags & field) != 0) {
            text(random.below(300), false);
            header.push_back(0);
        }
    }
    if ((flags & 0x02) != 0) {
        const uint32_t crc = crcOf(header.data(), header.size()) ^ (wrongCrc ? 1u << random.below(16) : 0u);
        header.push_back(static_cast<uint8_t>(crc));
        header.push_back(static_cast<uint8_t>(crc >> 8));
    }
    header.insert(header.end(), member.begin() + HEADER.size(), member.end());
    return header;
}

// Stored blocks of 65535 bytes holding payload after the blocks of prefix (whole bytes, output
// prefixOutput), with the body written over the member at every chunk start (from the
// compressed data's start) plus shift, wherever that is payload.
Bytes storedWithHeaders(const Bytes &prefix, const Bytes &prefixOutput, const Bytes &payload, const uint8_t *body,
                        size_t length, uint64_t chunkSize, uint32_t shift) {
    Bytes member(HEADER.begin(), HEADER.end());
    member.insert(member.end(), prefix.begin(), prefix.end());
    std::vector<std::pair<uint64_t, uint64_t>> regions; // payload bytes: member offset, payload offset
    for (uint64_t at = 0; at < payload.size() || at == 0; at += 65535) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(65535, payload.size() - at));
        const bool final = at + count == payload.size();
        member.push_back(final ? 1 : 0);
        member.push_back(static_cast<uint8_t>(count));
        member.push_back(static_cast<uint8_t>(count >> 8));
        member.push_back(static_cast<uint8_t>(~count));
        member.push_back(static_cast<uint8_t>(~count >> 8));
        regions.emplace_back(member.size(), at);
        member.insert(member.end(), payload.begin() + static_cast<ptrdiff_t>(at),
                      payload.begin() + static_cast<ptrdiff_t>(at + count));
        if (final) {
            break;
        }
    }
    Bytes written = payload;
    size_t region = 0;
    for (uint64_t start = HEADER.size() + shift; start < member.size(); start += chunkSize) {
        for (size_t i = 0; i < length && start + i < member.size(); ++i) {
            const uint64_t offset = start + i;
            while (region + 1 < regions.size() && regions[region + 1].first <= offset) {
                ++region;
            }
            while (region > 0 && regions[region].first > offset) {
                --region;
            }
            const uint64_t into = offset - regions[region].first;
            const uint64_t blockEnd = region + 1 < regions.size() ? regions[region + 1].first - 5 : member.size();
            if (offset >= regions[region].first && offset < blockEnd) {
                member[offset] = body[i];
                written[regions[region].second + into] = body[i];
            }
        }
    }
    written.insert(written.begin(), prefixOutput.begin(), prefixOutput.end());
    appendTrailer(member, written);
    return member;
}

// Fixed codes, written least significant bit first.
struct FixedCodes {
    std::vector<uint32_t> literal; // reversed, by symbol
    std::vector<uint32_t> literalLength;
    std::array<uint32_t, 30> distance{};
};

uint32_t reversed(uint32_t code, uint32_t length) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) {
        out |= ((code >> i) & 1) << (length - 1 - i);
    }
    return out;
}

FixedCodes fixedCodes() {
    FixedCodes codes;
    codes.literalLength = qxtest::fixedLiteralLengths();
    const std::vector<uint32_t> canonical = qxtest::canonicalCodes(codes.literalLength);
    for (size_t i = 0; i < canonical.size(); ++i) {
        codes.literal.push_back(reversed(canonical[i], codes.literalLength[i]));
    }
    for (uint32_t i = 0; i < 30; ++i) {
        codes.distance[i] = reversed(i, 5);
    }
    return codes;
}

// Tokens of a fixed block up to size more bytes of output: literals from the body and, as often
// as copyShare / 4, copies of 3 to 3 + longestExtra - 1 bytes; no end code. With progress, notes
// every 4 KiB of output where its compressed bytes are (offset base in the member).
void writeFixedTokens(qxtest::BitWriter &writer, Bytes &output, uint64_t size, uint32_t copyShare,
                      uint32_t longestExtra, const uint8_t *body, size_t length, Random &random,
                      std::vector<std::pair<uint64_t, uint64_t>> *progress, uint64_t base) {
    static const FixedCodes codes = fixedCodes();
    const uint64_t end = output.size() + size;
    uint64_t noted = 0;
    while (output.size() < end) {
        if (progress != nullptr && output.size() >= noted) {
            progress->emplace_back(output.size(), base + writer.bytes.size());
            noted = output.size() + 4096;
        }
        if (random.below(4) < copyShare && output.size() >= 3) {
            const uint32_t copyLength =
                std::min<uint32_t>(3 + random.below(longestExtra), static_cast<uint32_t>(end - output.size()));
            if (copyLength >= 3) {
                const uint32_t most = static_cast<uint32_t>(std::min<uint64_t>(output.size(), 32768));
                const uint32_t distance =
                    1 + (random.below(2) != 0 ? random.below(std::min<uint32_t>(most, 16)) : random.below(most));
                const qxtest::SymbolBits symbol = qxtest::lengthSymbol(copyLength);
                writer.bits(codes.literal[symbol.symbol], codes.literalLength[symbol.symbol]);
                writer.bits(symbol.extraValue, symbol.extraBits);
                const qxtest::SymbolBits far = qxtest::distanceSymbol(distance);
                writer.bits(codes.distance[far.symbol], 5);
                writer.bits(far.extraValue, far.extraBits);
                for (uint32_t i = 0; i < copyLength; ++i) {
                    output.push_back(output[output.size() - distance]);
                }
                continue;
            }
        }
        const uint8_t byte = length != 0 ? body[random.below(static_cast<uint32_t>(length))] : 0;
        writer.bits(codes.literal[byte], codes.literalLength[byte]);
        output.push_back(byte);
    }
}

void writeEndCode(qxtest::BitWriter &writer) {
    static const FixedCodes codes = fixedCodes();
    writer.bits(codes.literal[256], codes.literalLength[256]);
}

// A short first block, then one final fixed block of size bytes: literals from the body and,
// as often as copyShare / 4, copies of up to 258 bytes or (choice bits 3-4) of 10, 34 or 130, so
// that its ratio is anything from 1 to over 20.
BuiltInput longBlock(const uint8_t *body, size_t length, uint64_t size, uint32_t choice, Random &random) {
    qxtest::BitWriter writer;
    Bytes output;
    output.reserve(size + 512);
    if ((choice & 1) != 0) {
        const Bytes first(body, body + std::min<size_t>(length, 200));
        qxtest::writeStoredBlock(writer, false, first);
        output.insert(output.end(), first.begin(), first.end());
    } else {
        std::vector<qxtest::Token> tokens;
        for (size_t i = 0; i < 50; ++i) {
            tokens.push_back(qxtest::literal(length != 0 ? body[i % length] : static_cast<uint8_t>(i)));
            output.push_back(tokens.back().literal);
        }
        qxtest::writeFixedBlock(writer, false, tokens);
    }
    BuiltInput built;
    writer.bits(1, 1);
    writer.bits(1, 2);
    const uint32_t lengthClass = (choice >> 3) & 3;
    const uint32_t longestExtra = lengthClass == 0 ? 256 : 8u << (2 * (lengthClass - 1));
    writeFixedTokens(writer, output, size, (choice >> 1) & 3, longestExtra, body, length, random, &built.progress,
                     HEADER.size());
    writeEndCode(writer);
    built.bytes.assign(HEADER.begin(), HEADER.end());
    const Bytes deflate = writer.finish();
    built.bytes.insert(built.bytes.end(), deflate.begin(), deflate.end());
    appendTrailer(built.bytes, output);
    return built;
}

} // namespace

BuiltInput buildInput(const uint8_t *recipe, size_t length, uint64_t chunkSize, uint32_t scale) {
    BuiltInput built;
    if (length < RECIPE_BYTES) {
        built.bytes.assign(recipe, recipe + length);
        return built;
    }
    const uint8_t *body = recipe + RECIPE_BYTES;
    const size_t bodyLength = length - RECIPE_BYTES;
    const uint32_t shape = recipe[0] % 8;
    const uint32_t choice = recipe[0] >> 3;
    const uint64_t units = (uint64_t{recipe[1]} + 1) * scale;
    Random random = seeded(body, bodyLength, recipe[0]);
    switch (shape) {
    case 1:
        for (uint64_t i = 0; i < units; ++i) {
            built.bytes.insert(built.bytes.end(), body, body + bodyLength);
        }
        break;
    case 2: {
        Bytes payload(units * UNIT);
        for (uint8_t &byte : payload) {
            byte = static_cast<uint8_t>("etaoin shrdlu\n"[random.below(14)]);
        }
        // With choice bit 4, compressed blocks of 1 MiB first (ratio about 5), so that the
        // judged first piece says threads gain and the guesses meet the stored data.
        qxtest::BitWriter prefix;
        Bytes prefixOutput;
        // Two blocks: a first piece that fills inside its first block is declined.
        for (uint32_t block = 0; block < 2 && (choice & 16) != 0; ++block) {
            prefix.bits(0, 1);
            prefix.bits(1, 2);
            writeFixedTokens(prefix, prefixOutput, 1u << 19, 2, 32, body, bodyLength, random, nullptr, 0);
            writeEndCode(prefix);
        }
        if ((choice & 16) != 0) {
            qxtest::writeStoredBlock(prefix, false, {});
        }
        built.bytes = storedWithHeaders(prefix.finish(), prefixOutput, payload, body,
                                        std::min<size_t>(bodyLength, 4096), chunkSize, choice & 15);
        break;
    }
    case 3:
        built = longBlock(body, bodyLength, units * UNIT, choice, random);
        break;
    case 4: {
        const Bytes data = dataFrom(body, bodyLength, units * UNIT, random);
        const int level = static_cast<int>(choice % 10);
        const uint64_t flushEvery = choice >= 10 ? uint64_t{1} << (12 + choice % 8) : 0;
        const int strategy = choice >= 30 ? Z_RLE : choice >= 28 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
        built.bytes = zlibMember(data, level, strategy, flushEvery, choice >= 20 ? Z_SYNC_FLUSH : Z_FULL_FLUSH);
        break;
    }
    case 5:
        // Members of every size, each judged on its own.
        for (uint64_t i = 0; i < units; ++i) {
            const uint32_t kind = random.below(4);
            const uint64_t size = kind == 0   ? random.below(300)
                                  : kind == 1 ? random.below(70000)
                                              : random.below(static_cast<uint32_t>(UNIT * (8 + choice)));
            const Bytes data = dataFrom(body, bodyLength, size, random);
            const Bytes member = zlibMember(data, 1 + static_cast<int>(random.below(9)), Z_DEFAULT_STRATEGY, 0, 0);
            built.bytes.insert(built.bytes.end(), member.begin(), member.end());
        }
        break;
    case 6:
        // A large member and a few after it, their headers with optional fields and header CRCs
        // (one in eight of those wrong), so that the engine, the member threads and the members
        // loop read the same framing.
        for (uint64_t i = 0, count = 1 + (choice & 3); i < count; ++i) {
            const uint64_t size = i == 0 ? units * UNIT : random.below(static_cast<uint32_t>(UNIT * (1 + choice / 4)));
            const Bytes data = dataFrom(body, bodyLength, size, random);
            const Bytes member = zlibMember(data, 1 + static_cast<int>(random.below(9)), Z_DEFAULT_STRATEGY, 0, 0);
            const uint32_t flags = random.below(32) & 0x1F;
            const Bytes framed = withHeaderFields(member, flags, random.below(8) == 0, body, bodyLength, random);
            built.bytes.insert(built.bytes.end(), framed.begin(), framed.end());
        }
        break;
    default:
        built.bytes.assign(body, body + bodyLength);
        break;
    }
    const uint64_t cutField = uint64_t{recipe[2]} << 8 | recipe[3];
    const uint64_t cut = cutField == 0 ? 0 : cutField * 3 - 2;
    built.bytes.resize(built.bytes.size() > cut ? built.bytes.size() - cut : 0);
    const uint64_t damageAt = uint64_t{recipe[4]} * 5 + 1;
    if (recipe[5] != 0 && damageAt <= built.bytes.size()) {
        built.bytes[built.bytes.size() - damageAt] ^= recipe[5];
    }
    return built;
}

} // namespace qxfuzz
