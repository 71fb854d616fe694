/* SPDX-License-Identifier: MIT */
/* A client built the ordinary way: the public header and the import library, no run-time lookup. */
#include "qxungz.h"

#include <stdio.h>

static unsigned finishCalls;

static int32_t QXUNGZ_CALL refuseBegin(InputSource *source) {
    (void)source;
    return 0;
}

static void QXUNGZ_CALL countFinish(InputSource *source) {
    (void)source;
    ++finishCalls;
}

int main(void) {
    InputSource source = {{0}, refuseBegin, NULL, {0}, countFinish};
    const int32_t result = qxUnGz(&source, "import-client.bin", 0, 0);
    if (result != QXUNGZ_ERROR_RESOURCE || finishCalls != 1) {
        fprintf(stderr, "qxUnGz gave %d with %u finish calls; expected %d and 1\n", (int)result, finishCalls,
                QXUNGZ_ERROR_RESOURCE);
        return 1;
    }
    return 0;
}
