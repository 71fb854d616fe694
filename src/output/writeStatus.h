// SPDX-License-Identifier: MIT
// What writing decoded bytes out reports.
#pragma once

#include <cstdint>

namespace qxungz {

// writeAll: every byte went out, or a write failed or made no progress.
constexpr uint32_t WRITE_DONE = 0;
constexpr uint32_t WRITE_FAILED = 1;

// flushWindow: the member goes on, or it stops here, because the sink refused the bytes
// (DecoderState::stop says so) or because the input ended and the bytes are not the data's.
// Inside a block the stop travels on as the block status (see blockStatus.h); at the final flush
// it becomes result 1.
constexpr uint32_t FLUSH_DONE = 0;
constexpr uint32_t FLUSH_STOPPED = 1;

} // namespace qxungz
