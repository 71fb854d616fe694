// SPDX-License-Identifier: MIT
// What the processor offers beyond the build's baseline, for the code paths compiled for more.
#pragma once

#include <cstdint>

namespace qxungz {

// Whether the baseline code of this build has 16-byte vector registers (SSE2, NEON): without
// them a 16-byte copy is four word moves.
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool HAS_16_BYTE_REGISTERS = true;
#else
constexpr bool HAS_16_BYTE_REGISTERS = false;
#endif

// Feature bits, each one the whole set a compiled variant needs.
constexpr uint32_t PROCESSOR_BMI2 = 1u << 0;       // BMI1, BMI2 and SSE2: the BMI2 fast loop
constexpr uint32_t PROCESSOR_CLMUL = 1u << 1;      // PCLMULQDQ and SSE2: 128-bit CRC folding
constexpr uint32_t PROCESSOR_CLMUL_WIDE = 1u << 2; // VPCLMULQDQ and AVX2, with the system saving
                                                   // the 256-bit registers: 256-bit CRC folding
constexpr uint32_t PROCESSOR_CLMUL_512 = 1u << 3;  // VPCLMULQDQ and AVX-512F, with the system
                                                   // saving the 512-bit registers: 512-bit folding

// The feature bits of this processor; the processor is asked at the first call only.
uint32_t processorFeatures();

inline bool processorHas(uint32_t features) { return (processorFeatures() & features) == features; }

} // namespace qxungz
