/* SPDX-License-Identifier: MIT */
/* CRC-32 of RFC 1952, bit by bit and apart from the library's own: the one copy that every test,
   the fuzz checks and the foreign ABI host (plain C) compare the library with. */
#ifndef QXTEST_REFERENCE_CRC32_H
#define QXTEST_REFERENCE_CRC32_H

#include <stddef.h>
#include <stdint.h>

static inline uint32_t qxtestCrc32(const uint8_t *data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t i;
    int bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        for (bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

#endif
