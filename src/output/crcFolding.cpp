// SPDX-License-Identifier: MIT
#include "output/crcFolding.h"

#include <cstring>

#include "output/crc32.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QXUNGZ_HAVE_FOLDING 1
#include <immintrin.h>
#endif

namespace qxungz {

uint32_t crcBytewise(uint32_t crc, const uint8_t *data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        crc = CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

#if defined(QXUNGZ_HAVE_FOLDING)

namespace {

// x^n mod P for the CRC-32 polynomial written in the ordinary (unreflected) bit order.
constexpr uint32_t powerModPolynomial(uint32_t n) {
    uint64_t remainder = 1;
    for (uint32_t i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder & 0x100000000ull) {
            remainder ^= 0x104C11DB7ull;
        }
    }
    return static_cast<uint32_t>(remainder);
}

constexpr uint64_t reflect32(uint32_t value) {
    uint64_t reflected = 0;
    for (int i = 0; i < 32; ++i) {
        reflected |= uint64_t((value >> i) & 1) << (31 - i);
    }
    return reflected;
}

// A 16-byte block loaded little-endian holds its first byte's coefficients highest. Folding a
// block forward by d bits multiplies its first and second halves by x^(d+64) and x^d; the
// constants are reduced by x^33 because the reflected 64x32-bit product lands 33 bits low.
constexpr uint64_t foldConstant(uint32_t bits) { return reflect32(powerModPolynomial(bits - 33)); }

constexpr uint64_t FOLD_512_FIRST = foldConstant(512 + 64);
constexpr uint64_t FOLD_512_SECOND = foldConstant(512);
constexpr uint64_t FOLD_128_FIRST = foldConstant(128 + 64);
constexpr uint64_t FOLD_128_SECOND = foldConstant(128);
constexpr uint64_t FOLD_256_FIRST = foldConstant(256 + 64);
constexpr uint64_t FOLD_256_SECOND = foldConstant(256);
constexpr uint64_t FOLD_1024_FIRST = foldConstant(1024 + 64);
constexpr uint64_t FOLD_1024_SECOND = foldConstant(1024);
constexpr uint64_t FOLD_2048_FIRST = foldConstant(2048 + 64);
constexpr uint64_t FOLD_2048_SECOND = foldConstant(2048);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i block, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00), _mm_clmulepi64_si128(block, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i constants(uint64_t first, uint64_t second) {
    return _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t *data) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
}

// Two blocks at once, each in its 128-bit lane.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) inline __m256i foldWide(__m256i blocks, __m256i constants) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(blocks, constants, 0x00),
                            _mm256_clmulepi64_epi128(blocks, constants, 0x11));
}

__attribute__((target("vpclmulqdq,pclmul,avx2"))) inline __m256i loadWide(const uint8_t *data) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data));
}

__attribute__((target("vpclmulqdq,pclmul,avx2"))) inline __m256i wideConstants(uint64_t first, uint64_t second) {
    return _mm256_set_epi64x(static_cast<long long>(second), static_cast<long long>(first),
                             static_cast<long long>(second), static_cast<long long>(first));
}

// Four blocks at once, each in its 128-bit lane; the sum of the two products and the next
// blocks in one three-way exclusive or.
__attribute__((target("vpclmulqdq,pclmul,avx512f"))) inline __m512i fold512(__m512i blocks, __m512i constants,
                                                                            __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(blocks, constants, 0x00),
                                     _mm512_clmulepi64_epi128(blocks, constants, 0x11), next, 0x96);
}

__attribute__((target("vpclmulqdq,pclmul,avx512f"))) inline __m512i load512(const uint8_t *data) {
    return _mm512_loadu_si512(data);
}

__attribute__((target("vpclmulqdq,pclmul,avx512f"))) inline __m512i constants512(uint64_t first, uint64_t second) {
    const long long a = static_cast<long long>(first);
    const long long b = static_cast<long long>(second);
    return _mm512_set_epi64(b, a, b, a, b, a, b, a);
}

// The 16-byte tail of the folding variants: x is congruent to everything before data.
__attribute__((target("pclmul,sse2"))) uint32_t finishFolded(__m128i x, const uint8_t *data, uint32_t length) {
    const __m128i by128 = constants(FOLD_128_FIRST, FOLD_128_SECOND);
    while (length >= 16) {
        x = _mm_xor_si128(fold(x, by128), load(data));
        data += 16;
        length -= 16;
    }
    // The folded block is congruent to everything so far: its CRC from a zero register is
    // the register over all of it.
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest), x);
    return crcBytewise(crcBytewise(0, rest, 16), data, length);
}

// The tail of the 256- and 512-bit variants: y is congruent to everything before data.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) inline uint32_t finishWide(__m256i y, const uint8_t *data,
                                                                             uint32_t length) {
    const __m128i by128 = constants(FOLD_128_FIRST, FOLD_128_SECOND);
    const __m128i x = _mm_xor_si128(fold(_mm256_castsi256_si128(y), by128), _mm256_extracti128_si256(y, 1));
    return finishFolded(x, data, length);
}

} // namespace

// Eight blocks in four 256-bit registers, 128 bytes a step; the same registers fit 32-bit x86.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) uint32_t crcFoldedWide(uint32_t crc, const uint8_t *data,
                                                                         uint32_t length) {
    const __m256i by1024 = wideConstants(FOLD_1024_FIRST, FOLD_1024_SECOND);
    __m256i y0 = _mm256_xor_si256(loadWide(data), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m256i y1 = loadWide(data + 32);
    __m256i y2 = loadWide(data + 64);
    __m256i y3 = loadWide(data + 96);
    data += 128;
    length -= 128;
    while (length >= 128) {
        y0 = _mm256_xor_si256(foldWide(y0, by1024), loadWide(data));
        y1 = _mm256_xor_si256(foldWide(y1, by1024), loadWide(data + 32));
        y2 = _mm256_xor_si256(foldWide(y2, by1024), loadWide(data + 64));
        y3 = _mm256_xor_si256(foldWide(y3, by1024), loadWide(data + 96));
        data += 128;
        length -= 128;
    }
    const __m256i by256 = wideConstants(FOLD_256_FIRST, FOLD_256_SECOND);
    __m256i y = _mm256_xor_si256(foldWide(y0, by256), y1);
    y = _mm256_xor_si256(foldWide(y, by256), y2);
    y = _mm256_xor_si256(foldWide(y, by256), y3);
    return finishWide(y, data, length);
}

// Sixteen blocks in four 512-bit registers, 256 bytes a step: the multiplier issues one product
// of any width at a time, so twice the width is twice the speed. Eight registers are enough, so
// 32-bit x86 has it too.
__attribute__((target("vpclmulqdq,pclmul,avx512f"))) uint32_t crcFolded512(uint32_t crc, const uint8_t *data,
                                                                           uint32_t length) {
    const __m512i by2048 = constants512(FOLD_2048_FIRST, FOLD_2048_SECOND);
    __m512i z0 = _mm512_xor_si512(
        load512(data), _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0));
    __m512i z1 = load512(data + 64);
    __m512i z2 = load512(data + 128);
    __m512i z3 = load512(data + 192);
    data += 256;
    length -= 256;
    while (length >= 256) {
        z0 = fold512(z0, by2048, load512(data));
        z1 = fold512(z1, by2048, load512(data + 64));
        z2 = fold512(z2, by2048, load512(data + 128));
        z3 = fold512(z3, by2048, load512(data + 192));
        data += 256;
        length -= 256;
    }
    const __m512i by512 = constants512(FOLD_512_FIRST, FOLD_512_SECOND);
    __m512i z = fold512(z0, by512, z1);
    z = fold512(z, by512, z2);
    z = fold512(z, by512, z3);
    const __m256i by256 = wideConstants(FOLD_256_FIRST, FOLD_256_SECOND);
    // The halves through the zeroing form: the plain one reads an undefined register, which
    // GCC 12 reports as uninitialised.
    const __m256i y = _mm256_xor_si256(foldWide(_mm512_maskz_extracti64x4_epi64(0xFF, z, 0), by256),
                                       _mm512_maskz_extracti64x4_epi64(0xFF, z, 1));
    return finishWide(y, data, length);
}

__attribute__((target("pclmul,sse2"))) uint32_t crcFolded(uint32_t crc, const uint8_t *data, uint32_t length) {
    const __m128i by512 = constants(FOLD_512_FIRST, FOLD_512_SECOND);
    const __m128i by128 = constants(FOLD_128_FIRST, FOLD_128_SECOND);
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    length -= 64;
    while (length >= 64) {
        x0 = _mm_xor_si128(fold(x0, by512), load(data));
        x1 = _mm_xor_si128(fold(x1, by512), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, by512), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, by512), load(data + 48));
        data += 64;
        length -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, by128), x1);
    x = _mm_xor_si128(fold(x, by128), x2);
    x = _mm_xor_si128(fold(x, by128), x3);
    return finishFolded(x, data, length);
}

#else

uint32_t crcFolded(uint32_t crc, const uint8_t *data, uint32_t length) { return crcBytewise(crc, data, length); }

uint32_t crcFoldedWide(uint32_t crc, const uint8_t *data, uint32_t length) { return crcBytewise(crc, data, length); }

uint32_t crcFolded512(uint32_t crc, const uint8_t *data, uint32_t length) { return crcBytewise(crc, data, length); }

#endif

} // namespace qxungz
