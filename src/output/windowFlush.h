// Emptying the window into the output file.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"

namespace qxungz {

// 0 when the pending bytes are written (or there were none), 1 when writing failed.
uint32_t flushWindow(DecoderState &state);

// 0 when all length bytes are written, 1 when a write failed or made no progress.
uint32_t writeAll(int32_t fd, const uint8_t *data, uint32_t length);

} // namespace qxungz
