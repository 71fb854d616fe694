// SPDX-License-Identifier: MIT
// Where flushes put the decoded bytes: a writer chosen by whoever runs the decoder.
#pragma once

#include <cstdint>

namespace qxungz {

struct OutputSink {
    // 0 when all length bytes were taken, non-zero when writing failed.
    uint32_t (*write)(void *context, const uint8_t *data, uint32_t length);
    void *context;
};

} // namespace qxungz
