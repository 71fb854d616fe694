// SPDX-License-Identifier: MIT
// The gzip member around the compressed data.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"

namespace qxungz {

// Tests the header in the first fill and leaves inputPos at the compressed data.
bool acceptHeader(DecoderState &state);

// Decodes the blocks, flushes, checks the trailer. Returns the call's result 0..3.
int32_t decodeMember(DecoderState &state);

} // namespace qxungz
