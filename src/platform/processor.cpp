// SPDX-License-Identifier: MIT
#include "platform/processor.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qxungz {

namespace {

// Marks the word as read. Threads that race on the first call each read the same processor and
// store the same word, so a relaxed atomic is enough, and no guard of the run time is needed.
constexpr uint32_t FEATURES_KNOWN = 1u << 31;
constinit std::atomic<uint32_t> knownFeatures{0};

#if defined(__i386__) || defined(__x86_64__)

constexpr unsigned BIT_SSE2 = 1u << 26;       // leaf 1, edx
constexpr unsigned BIT_PCLMULQDQ = 1u << 1;   // leaf 1, ecx
constexpr unsigned BIT_OSXSAVE = 1u << 27;    // leaf 1, ecx
constexpr unsigned BIT_AVX = 1u << 28;        // leaf 1, ecx
constexpr unsigned BIT_AVX2 = 1u << 5;        // leaf 7, ebx
constexpr unsigned BIT_BMI1 = 1u << 3;        // leaf 7, ebx
constexpr unsigned BIT_BMI2 = 1u << 8;        // leaf 7, ebx
constexpr unsigned BIT_AVX512F = 1u << 16;    // leaf 7, ebx
constexpr unsigned BIT_VPCLMULQDQ = 1u << 10; // leaf 7, ecx
constexpr unsigned XCR0_SSE_AND_AVX = 0x6;    // the system saves the 128- and 256-bit registers
constexpr unsigned XCR0_AVX512 = 0xE6;        // and the mask registers and the 512-bit ones

// The low word of XCR0; only asked when OSXSAVE says the instruction exists.
unsigned savedRegisterState() {
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

uint32_t readFeatures() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (edx & BIT_SSE2) == 0) {
        return 0; // every variant needs SSE2
    }
    const unsigned leaf1Ecx = ecx;
    unsigned leaf7Ebx = 0;
    unsigned leaf7Ecx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        leaf7Ebx = ebx;
        leaf7Ecx = ecx;
    }
    uint32_t features = 0;
    if ((leaf7Ebx & BIT_BMI1) != 0 && (leaf7Ebx & BIT_BMI2) != 0) {
        features |= PROCESSOR_BMI2;
    }
    if (leaf1Ecx & BIT_PCLMULQDQ) {
        features |= PROCESSOR_CLMUL;
        const unsigned saved = (leaf1Ecx & BIT_OSXSAVE) != 0 ? savedRegisterState() : 0;
        const bool wideRegisters = (leaf1Ecx & BIT_AVX) != 0 && (saved & XCR0_SSE_AND_AVX) == XCR0_SSE_AND_AVX;
        if (wideRegisters && (leaf7Ebx & BIT_AVX2) != 0 && (leaf7Ecx & BIT_VPCLMULQDQ) != 0) {
            features |= PROCESSOR_CLMUL_WIDE;
            if ((leaf7Ebx & BIT_AVX512F) != 0 && (saved & XCR0_AVX512) == XCR0_AVX512) {
                features |= PROCESSOR_CLMUL_512;
            }
        }
    }
    return features;
}

#else

uint32_t readFeatures() { return 0; }

#endif

} // namespace

uint32_t processorFeatures() {
    uint32_t word = knownFeatures.load(std::memory_order_relaxed);
    if (word == 0) {
        word = readFeatures() | FEATURES_KNOWN;
        knownFeatures.store(word, std::memory_order_relaxed);
    }
    return word & ~FEATURES_KNOWN;
}

} // namespace qxungz
