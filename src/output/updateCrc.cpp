// SPDX-License-Identifier: MIT
#include <cstring>

#include "output/crc32.h"
#include "output/crcFolding.h"
#include "platform/processor.h"

namespace qxungz {

namespace {

// Slice k advances a byte that lies k bytes before the end of an 8-byte group, so eight
// lookups advance the register over eight bytes at once with the same values.
constexpr std::array<std::array<uint32_t, 256>, 8> makeSlices() {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = CRC_TABLE;
    for (uint32_t n = 0; n < 256; ++n) {
        for (size_t k = 1; k < 8; ++k) {
            const uint32_t previous = slices[k - 1][n];
            // Pushes one more zero byte through the register, so slice k is the plain table
            // followed by k zero bytes.
            slices[k][n] = (previous >> 8) ^ CRC_TABLE[previous & 0xFF];
        }
    }
    return slices;
}

constexpr std::array<std::array<uint32_t, 256>, 8> CRC_SLICES = makeSlices();

inline uint32_t loadLittle32(const uint8_t *bytes) {
    // Each byte is widened before its shift, so the value is the same on any host byte order.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

uint32_t updateCrc(uint32_t &crc, const uint8_t *data, uint32_t length) {
    if (data == nullptr) {
        crc = 0xFFFFFFFFu;
        return 0;
    }
    uint32_t value = crc;
    // Widest first; each threshold is the least length its function accepts, since that one loads
    // a whole first step unchecked. The folding functions also finish their own tails.
    if (length >= 256 && processorHas(PROCESSOR_CLMUL_512)) {
        crc = crcFolded512(value, data, length);
        return crc ^ 0xFFFFFFFFu;
    }
    if (length >= 128 && processorHas(PROCESSOR_CLMUL_WIDE)) {
        crc = crcFoldedWide(value, data, length);
        return crc ^ 0xFFFFFFFFu;
    }
    if (length >= 64 && processorHas(PROCESSOR_CLMUL)) {
        crc = crcFolded(value, data, length);
        return crc ^ 0xFFFFFFFFu;
    }
    while (length >= 8) {
        // The 32-bit register overlaps just the first four bytes of the group; the other four are
        // looked up as they are.
        const uint32_t low = loadLittle32(data) ^ value;
        const uint32_t high = loadLittle32(data + 4);
        // The first byte has seven after it and takes slice 7, the last takes slice 0.
        value = CRC_SLICES[7][low & 0xFF] ^ CRC_SLICES[6][(low >> 8) & 0xFF] ^ CRC_SLICES[5][(low >> 16) & 0xFF] ^
                CRC_SLICES[4][low >> 24] ^ CRC_SLICES[3][high & 0xFF] ^ CRC_SLICES[2][(high >> 8) & 0xFF] ^
                CRC_SLICES[1][(high >> 16) & 0xFF] ^ CRC_SLICES[0][high >> 24];
        data += 8;
        length -= 8;
    }
    // At most seven bytes remain: 20 bytes make two groups and leave 4. With none left the
    // register stays unchanged.
    crc = crcBytewise(value, data, length);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace qxungz
