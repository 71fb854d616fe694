// SPDX-License-Identifier: MIT
#include "entry/gzipFraming.h"
#include "entry/nextByte.h"
#include "entry/stateBuffers.h"
#include "output/windowFlush.h"
#include "platform/platform.h"

using namespace qxungz;

// Decodes one gzip member from source into a file at outputPath. Each stage runs only if the one
// before it succeeded, and the header is accepted before the file is created, so a refused header
// leaves outputPath untouched. Every outcome after the state allocation reaches the same cleanup,
// finish included, even where begin failed or was not called.
extern "C" QXUNGZ_EXPORT int32_t QXUNGZ_CALL qxUnGz(InputSource *source, const char *outputPath, uint32_t reserved1,
                                                    uint32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    // The zero fill matters: refillInput tests inputEnded and adds to inputTaken without setting
    // them first.
    auto *state = static_cast<DecoderState *>(heapAllocateZeroed(sizeof(DecoderState)));
    if (state == nullptr) {
        return QXUNGZ_ERROR_OUTPUT;
    }
    state->source = source;
    state->outputFd = -1;
    state->sink = fileSink(state->outputFd);

    int32_t result;
    bool created = false;
    FileIdentity identity{};
    // begin is called only once both buffers exist.
    if (!allocateBuffers(*state) || source->begin(source) == 0) {
        result = QXUNGZ_ERROR_RESOURCE;
    } else {
        refillInput(*state);
        if (!acceptHeader(*state)) {
            result = QXUNGZ_ERROR_DATA;
        } else {
            const int32_t fd = createOutputFile(outputPath);
            if (fd < 0) {
                result = QXUNGZ_ERROR_OUTPUT;
            } else {
                state->outputFd = fd;
                created = true;
                identity = identifyFile(state->outputFd);
                result = decodeMember(*state);
            }
        }
    }

    if (source->finish != nullptr) {
        source->finish(source);
    }
    if (state->outputFd != -1) {
        closeFile(state->outputFd);
    }
    if (result != QXUNGZ_OK && created) {
        removeCreatedFile(outputPath, identity);
    }
    // The buffer pointers live in the state, so the state itself goes last.
    releaseBuffers(*state);
    heapRelease(state);
    return result;
}
