// SPDX-License-Identifier: MIT
// The fast loop of the code decoder: used while the current fill and the window have room for a
// whole token, it behaves exactly like the step-by-step decoder.
#pragma once

#include <cstdint>

#include "inflate/bitReader.h"
#include "inflate/fastTables.h"
#include "inflate/fastWord.h"

namespace qxungz {

// Which loop decodes: automatic runs the best variant the processor has; the test build lets
// tests turn the fast loop off, or force each variant in turn, between calls.
constexpr int32_t FAST_LOOP_AUTOMATIC = -1;
constexpr int32_t FAST_LOOP_OFF = 0; // the step-by-step decoder alone
constexpr int32_t FAST_LOOP_BASELINE = 1;
constexpr int32_t FAST_LOOP_BMI2 = 2;
// Automatic as the library ships; in the test build, what the tests asked for.
int32_t fastLoopChoice();
// Whether this processor and build can run the choice.
bool fastLoopAvailable(int32_t choice);

// What the fast loop ended with.
constexpr int32_t FAST_AT_EDGE = 0;     // near the end of the fill, or at the flush point: the exact step goes on
constexpr int32_t FAST_BLOCK_ENDED = 1; // after the end-of-block code
constexpr int32_t FAST_BAD_DATA = 2;    // a code without a symbol, or a length without a distance code

// What the loop is given and gives back: the input from position on, and the window it writes
// from fill on. The caller's buffers hold the budgets below, each asserted where the buffer is.
struct FastSpan {
    const uint8_t *input;
    uint32_t length;   // bytes at input; the loop loads none past them
    uint32_t position; // the next byte to take
    uint8_t *window;   // with FAST_HISTORY bytes before it that are the output's history
    uint32_t fill;     // bytes written from window on
};

// A distance reaches this far back from window + fill.
constexpr uint32_t FAST_HISTORY = 32768;
// A token begins only while fill is below this; the loop stops after the token that reaches it.
constexpr uint32_t FAST_WINDOW_LIMIT = 32768;
// Copies store whole words or blocks and may run up to this far past their end.
constexpr uint32_t FAST_COPY_OVERSTORE = 32;
// The loop stores nothing at or past window + FAST_WINDOW_REACH: the longest copy begun just
// below the limit, and what its last stores run over.
constexpr uint32_t FAST_WINDOW_REACH = FAST_WINDOW_LIMIT - 1 + 258 + FAST_COPY_OVERSTORE;
// The loop runs only with this many bytes of input from position on: what the refills of one
// token may load.
constexpr uint32_t FAST_INPUT_MARGIN = sizeof(uintptr_t) == 8 ? 8 : 3 * (sizeof(uintptr_t) - 1) + 1;

// Decodes tokens while there is room. On return the bit state holds no whole byte that this loop
// took from the input and did not use (they are given back), so the input is taken exactly as
// the step-by-step decoder takes it. Bad data are found at the token where the step-by-step
// decoder finds them, within the input, so either way the block ends with the same reads and
// writes. It stops right after the token that reaches FAST_WINDOW_LIMIT, so the caller flushes
// where the step-by-step decoder does.
int32_t fastDecodeCodes(FastSpan &span, BitReader &bits, const FastTables &tables);

} // namespace qxungz
