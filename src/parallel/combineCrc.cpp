// SPDX-License-Identifier: MIT
#include "parallel/combineCrc.h"

#include <array>

#include "output/crc32.h"

namespace qxungz {

namespace {

// Polynomials over GF(2) modulo the CRC polynomial, reflected: bit 31 is the coefficient of x^0.
constexpr uint32_t multiplyModulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) {
            product ^= b;
        }
        b = (b & 1) ? (b >> 1) ^ CRC_POLYNOMIAL : b >> 1;
    }
    return product;
}

// Entry k is x^(2^k).
constexpr std::array<uint32_t, 64> makePowers() {
    std::array<uint32_t, 64> powers{};
    powers[0] = 1u << 30; // x
    for (uint32_t k = 1; k < powers.size(); ++k) {
        powers[k] = multiplyModulo(powers[k - 1], powers[k - 1]);
    }
    return powers;
}

constexpr std::array<uint32_t, 64> POWERS = makePowers();

} // namespace

uint32_t combineCrc(uint32_t first, uint32_t second, uint64_t secondLength) {
    // Appending n bytes multiplies the first CRC by x^(8n); the inversions at both ends cancel.
    uint32_t shifted = first;
    uint64_t bits = secondLength;
    for (uint32_t k = 3; bits != 0 && k < POWERS.size(); ++k, bits >>= 1) {
        if (bits & 1) {
            shifted = multiplyModulo(POWERS[k], shifted);
        }
    }
    return shifted ^ second;
}

} // namespace qxungz
