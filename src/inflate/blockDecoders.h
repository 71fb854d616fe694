// SPDX-License-Identifier: MIT
// One DEFLATE block each; all return a block status.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"

namespace qxungz {

// lastBlock is set from the final flag as soon as it is read.
int32_t decodeBlock(DecoderState &state, uint32_t &lastBlock);
int32_t decodeStoredBlock(DecoderState &state);
int32_t decodeFixedBlock(DecoderState &state);
int32_t decodeDynamicBlock(DecoderState &state);

} // namespace qxungz
