// SPDX-License-Identifier: MIT
// Inputs for the parallel engine built from a small recipe: large members of the shapes that
// reach its paths (many members, stored data with block headers a finder accepts after every
// chunk start, one long block after a short one, compressor output with and without flushes),
// then cut or damaged at the end. The recipe is a fuzz input's, so that a seed of a few bytes
// stands for an input of several MiB.
//
// Recipe: [shape] [size] [cut high] [cut low] [damage at] [damage xor] [body...]
//   shape % 8    0, 7 the body as it stands, 1 the body repeated as members, 2 stored data with the
//                body placed after every chunk start, 3 a short block and one long fixed block,
//                4 zlib output of data made from the body, 5 zlib members of varied sizes, 6 a
//                large zlib member and up to three after it, with optional header fields and
//                header CRCs, some of them wrong
//   shape >> 3   a further choice within the shape (level, flushes, first block, copies; for
//                stored data, the headers' shift from each chunk start and a compressed first block)
//   size         how large: (size + 1) units of the shape (most 64 KiB of output)
//   cut          bytes taken off the end: 0, or (cut high * 256 + cut low) * 3 - 2
//   damage       the byte damage at * 5 + 1 from the end XORed with damage xor (0: none)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxfuzz {

constexpr size_t RECIPE_BYTES = 6;

struct BuiltInput {
    std::vector<uint8_t> bytes;
    // Of a long block: pairs of output offset and the compressed byte offset that produces it,
    // ascending; empty for other shapes.
    std::vector<std::pair<uint64_t, uint64_t>> progress;
};

// chunkSize places the stored shape's headers; scale multiplies the size unit (1 for fuzzing,
// more to build files of tens of MiB).
BuiltInput buildInput(const uint8_t *recipe, size_t length, uint64_t chunkSize, uint32_t scale);

} // namespace qxfuzz
