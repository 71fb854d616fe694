// SPDX-License-Identifier: MIT
// Writes the input a recipe of the parallel fuzz target builds, scaled up: the attacks on the
// tool from outside use the target's shapes at tens of MiB.
// Usage: qxungz_parallel_input SEED OUTPUT [SCALE [CHUNK_SIZE]]   (SEED: a file of the target's
// layout whose mode has bit 6 set; SCALE multiplies the size, default 1; CHUNK_SIZE places the
// stored shape's headers, default the tool's 512 KiB)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "parallelInputs.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEED OUTPUT [SCALE [CHUNK_SIZE]]\n", argv[0]);
        return 64;
    }
    FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> seed;
    int c;
    while ((c = std::fgetc(in)) != EOF) {
        seed.push_back(static_cast<uint8_t>(c));
    }
    std::fclose(in);
    // The target's layout: mode, parameter, the recipe, the host's byte, the body.
    if (seed.size() < 3 + qxfuzz::RECIPE_BYTES || (seed[0] & 0x40) == 0) {
        std::fprintf(stderr, "%s: not a recipe seed\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> recipe(seed.begin() + 2, seed.begin() + 2 + qxfuzz::RECIPE_BYTES);
    recipe.insert(recipe.end(), seed.begin() + 3 + qxfuzz::RECIPE_BYTES, seed.end());
    const uint32_t scale = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 1;
    const uint64_t chunkSize = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : uint64_t{1} << 19;
    const qxfuzz::BuiltInput built = qxfuzz::buildInput(recipe.data(), recipe.size(), chunkSize, scale);
    FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(built.bytes.data(), 1, built.bytes.size(), out) != built.bytes.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
