/* SPDX-License-Identifier: MIT */
/* A Linux host: opens the shared library at run time and looks the entry up by name. */
#include "abiHost.h"
#include "support/libraryEntry.h"

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY CASE\n", argv[0]);
        return 2;
    }
    void *library = libraryOpen(argv[1]);
    if (library == NULL) {
        return 1;
    }
    const LibraryAddress symbol = libraryEntryByName(library);
    HOST_CHECK(symbol != NULL);
    if (symbol == NULL) {
        return 1;
    }
    const int failures = runAbiCase((UnGzEntry)symbol, argv[2]);
    libraryClose(library);
    return failures == 0 ? 0 : 1;
}
