// SPDX-License-Identifier: MIT
// CRC-32 of RFC 1952 (reflected polynomial 0xEDB88320) over a register the caller keeps.
#pragma once

#include <array>
#include <cstdint>

namespace qxungz {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int step = 0; step < 8; ++step) {
            value = (value & 1) ? (value >> 1) ^ CRC_POLYNOMIAL : value >> 1;
        }
        table[n] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = makeCrcTable();

// crc holds the running CRC before its final inversion. Null data: reset, returns 0. Otherwise
// advances crc over length bytes and returns the CRC of everything since the reset (length 0
// only queries).
uint32_t updateCrc(uint32_t &crc, const uint8_t *data, uint32_t length);

} // namespace qxungz
