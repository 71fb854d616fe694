// SPDX-License-Identifier: MIT
// libFuzzer entry: every input is one case of support/fuzzCase.h; a broken promise aborts.
#include <cstdio>
#include <cstdlib>

#include "fuzzOutputPath.h"
#include "support/fuzzCase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const qxfuzz::CaseResult outcome = qxfuzz::runCase(data, size, qxfuzz::fuzzOutputPath("qxungz-fuzz"));
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "qxungz fuzz check failed (result %d): %s\n", outcome.result, outcome.failure.c_str());
        std::abort();
    }
    return 0;
}
