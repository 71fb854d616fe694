// SPDX-License-Identifier: MIT
// The input buffer and the window of a DecoderState, for every way in to the decoder.
#pragma once

#include "entry/decoderState.h"

namespace qxungz {

// Both zero-filled, the window only once the input buffer exists. False when either failed.
bool allocateBuffers(DecoderState &state);
void releaseBuffers(DecoderState &state);
// Back to the zeros of a new call, so that a member decodes as it would in a call of its own.
void clearWindow(DecoderState &state);

} // namespace qxungz
