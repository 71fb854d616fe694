// SPDX-License-Identifier: MIT
// How far apart a member's chunks start, once its first piece has shown how much output a
// compressed byte makes.
#pragma once

#include <cstdint>

#include "qxungzParallel.h"

namespace qxungz {

// A chunk is sized to make about this share of a piece's output bound: large enough that fewer
// of the output's bytes are decoded before their history is known, small enough that a chunk of
// a part more repetitive than the first still ends in one piece.
constexpr uint64_t CHUNK_OUTPUT_SHARE_NUMERATOR = 3;
constexpr uint64_t CHUNK_OUTPUT_SHARE_DENOMINATOR = 4;

// Compressed bytes between the chunks after the first, from the first piece's output and the
// compressed bytes it read: settings.chunkSize at least, settings.largestChunk at most.
uint64_t chunkSizeFromRatio(const ParallelSettings &settings, uint64_t output, uint64_t compressed);

} // namespace qxungz
