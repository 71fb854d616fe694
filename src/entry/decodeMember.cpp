// SPDX-License-Identifier: MIT
#include "entry/gzipFraming.h"
#include "entry/nextByte.h"
#include "inflate/bitReader.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockStatus.h"
#include "output/crc32.h"
#include "output/windowFlush.h"

namespace qxungz {

// Decodes one member's blocks, flushes the window, then checks the trailer against the running CRC
// and byte count. The input must already stand at the compressed data; counters and bit buffer
// restart here, so members can follow one another on one state.
int32_t decodeMember(DecoderState &state) {
    updateCrc(state.crc, nullptr, 0);
    state.outputTotal = 0; // the trailer counts this member's bytes only
    state.stop = STOP_NONE;
    state.windowFill = 0;
    state.bitCount = 0;
    state.bitBuffer = 0;
    uint32_t lastBlock = 0;
    do {
        const int32_t status = decodeBlock(state, lastBlock);
        if (status == STATUS_NO_MEMORY) {
            return QXUNGZ_ERROR_RESOURCE;
        }
        // A block can report STATUS_OK although the input ran out under it, so both are checked
        // before the next block or the final flush.
        if (status != STATUS_OK || state.inputEnded) {
            return QXUNGZ_ERROR_DATA;
        }
    } while (lastBlock == 0);
    // Whole bytes still in the bit buffer belong to the trailer, which nextByte reads below.
    returnUnusedBytes(state);
    // The input cannot have ended here, so only a refused write stops the final flush.
    if (flushWindow(state) != FLUSH_DONE) {
        return QXUNGZ_ERROR_OUTPUT;
    }
    uint8_t bytes[TRAILER_SIZE];
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(nextByte(state));
    }
    if (state.inputEnded) {
        return QXUNGZ_ERROR_DATA;
    }
    const MemberTrailer trailer = trailerOf(bytes);
    if (updateCrc(state.crc, state.window, 0) != trailer.crc) {
        state.stop = STOP_CRC_MISMATCH;
        return QXUNGZ_ERROR_DATA;
    }
    // Reached only with a matching CRC, so a member wrong in both reports the CRC.
    if (trailer.length != state.outputTotal) {
        state.stop = STOP_LENGTH_MISMATCH;
        return QXUNGZ_ERROR_DATA;
    }
    return QXUNGZ_OK;
}

} // namespace qxungz
