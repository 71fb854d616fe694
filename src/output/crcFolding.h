// SPDX-License-Identifier: MIT
// CRC-32 over long runs with carry-less multiplication, where the processor has it.
#pragma once

#include <cstdint>

namespace qxungz {

// Advances a register held as in DecoderState::crc (not inverted) over bytes with the byte table.
uint32_t crcBytewise(uint32_t crc, const uint8_t *data, uint32_t length);

// The same values as crcBytewise, 64 bytes or more at a time; length must be at least 64.
// Runs where the processor has PROCESSOR_CLMUL.
uint32_t crcFolded(uint32_t crc, const uint8_t *data, uint32_t length);

// The same values, 128 bytes or more at a time; length must be at least 128.
// Runs where the processor has PROCESSOR_CLMUL_WIDE.
uint32_t crcFoldedWide(uint32_t crc, const uint8_t *data, uint32_t length);

// The same values, 256 bytes or more at a time; length must be at least 256.
// Runs where the processor has PROCESSOR_CLMUL_512.
uint32_t crcFolded512(uint32_t crc, const uint8_t *data, uint32_t length);

} // namespace qxungz
