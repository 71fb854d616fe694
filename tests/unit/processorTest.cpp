// SPDX-License-Identifier: MIT
// The processor's features as the library reads them, against the compiler's own reading.
#include <gtest/gtest.h>

#include "platform/processor.h"

namespace {

// Checks each feature bit against the compiler's builtins on x86, and expects no bits at all on
// other processors.
TEST(Processor, FeaturesAgreeWithTheCompilersCheck) {
    const uint32_t features = qxungz::processorFeatures();
    // A second call must give the same answer, whether or not the first one stored it.
    EXPECT_EQ(qxungz::processorFeatures(), features);
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    // Part of each expectation below: without SSE2 the library must report none of the four
    // features.
    const bool sse2 = __builtin_cpu_supports("sse2");
    EXPECT_EQ(qxungz::processorHas(qxungz::PROCESSOR_BMI2),
              sse2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"));
    EXPECT_EQ(qxungz::processorHas(qxungz::PROCESSOR_CLMUL), sse2 && __builtin_cpu_supports("pclmul"));
    EXPECT_EQ(qxungz::processorHas(qxungz::PROCESSOR_CLMUL_WIDE), sse2 && __builtin_cpu_supports("pclmul") &&
                                                                      __builtin_cpu_supports("vpclmulqdq") &&
                                                                      __builtin_cpu_supports("avx2"));
    // Builds on the library's own answer for PROCESSOR_CLMUL_WIDE, which the check above has just
    // compared.
    EXPECT_EQ(qxungz::processorHas(qxungz::PROCESSOR_CLMUL_512),
              qxungz::processorHas(qxungz::PROCESSOR_CLMUL_WIDE) && __builtin_cpu_supports("avx512f"));
#else
    EXPECT_EQ(features, 0u);
#endif
    // A bit outside the four named ones fails here.
    EXPECT_EQ(features & ~(qxungz::PROCESSOR_BMI2 | qxungz::PROCESSOR_CLMUL | qxungz::PROCESSOR_CLMUL_WIDE |
                           qxungz::PROCESSOR_CLMUL_512),
              0u);
}

} // namespace
