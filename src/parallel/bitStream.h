// SPDX-License-Identifier: MIT
// DEFLATE's bit order over a whole input held in memory, readable from any bit. Bits past the
// end read as zeros; a decoder that took any of them has met the end of the input. The next byte
// to load never passes the end: the zeros loaded past it are counted apart, so that the bytes
// left (size - next) cannot wrap for any reader.
#pragma once

#include <cstdint>
#include <cstring>

namespace qxungz {

struct BitStream {
    const uint8_t *data;
    uint64_t size;
    uint64_t next;   // the next byte to load, at most size
    uint64_t beyond; // zero bytes loaded past the end; 0 while next < size
    uint64_t buffer; // bit 0 is the next bit; the bits above count are zero or the true bits at next
    uint32_t count;
};

// A refill leaves at least this many bits held: a whole token, codes and extra bits.
constexpr uint32_t STREAM_FULL_BITS = 56;

inline uint64_t loadLittle64(const uint8_t *bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

[[gnu::always_inline]] inline void refillStreamNearEnd(BitStream &bits) {
    while (bits.count < STREAM_FULL_BITS) {
        if (bits.next < bits.size) {
            bits.buffer |= uint64_t{bits.data[bits.next]} << bits.count;
            ++bits.next;
        } else {
            ++bits.beyond;
        }
        bits.count += 8;
    }
}

[[gnu::always_inline]] inline void refillStream(BitStream &bits) {
    if (bits.next + 8 <= bits.size) [[likely]] {
        bits.buffer |= loadLittle64(bits.data + bits.next) << bits.count;
        bits.next += (63 - bits.count) >> 3;
        bits.count |= STREAM_FULL_BITS;
        return;
    }
    refillStreamNearEnd(bits);
}

inline uint64_t streamPosition(const BitStream &bits) { return (bits.next + bits.beyond) * 8 - bits.count; }

// Starts reading at bit position, which may be past the end; the buffer is full afterwards.
inline void seekStream(BitStream &bits, uint64_t position) {
    const uint64_t byte = position >> 3;
    bits.next = byte < bits.size ? byte : bits.size;
    bits.beyond = byte - bits.next;
    bits.buffer = 0;
    bits.count = 0;
    refillStream(bits);
    const uint32_t skip = static_cast<uint32_t>(position & 7);
    bits.buffer >>= skip;
    bits.count -= skip;
}

inline BitStream openStream(const uint8_t *data, uint64_t size, uint64_t position) {
    BitStream bits{data, size, 0, 0, 0, 0};
    seekStream(bits, position);
    return bits;
}

inline uint32_t peekStream(const BitStream &bits, uint32_t n) {
    return static_cast<uint32_t>(bits.buffer & ((uint64_t{1} << n) - 1));
}

inline void dropStream(BitStream &bits, uint32_t n) {
    bits.buffer >>= n;
    bits.count -= n;
}

// Reads n <= 32 bits, refilling first when fewer are held.
inline uint32_t takeStream(BitStream &bits, uint32_t n) {
    if (bits.count < n) {
        refillStream(bits);
    }
    const uint32_t value = peekStream(bits, n);
    dropStream(bits, n);
    return value;
}

inline bool streamOverran(const BitStream &bits) { return streamPosition(bits) > bits.size * 8; }

// Whole bytes of the input not yet loaded.
inline uint64_t streamBytesLeft(const BitStream &bits) { return bits.size - bits.next; }

} // namespace qxungz
