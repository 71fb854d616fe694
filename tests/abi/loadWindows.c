/* SPDX-License-Identifier: MIT */
/* A Windows host: loads the DLL at run time and finds the entry by name and by ordinal. */
#include "abiHost.h"
#include "support/libraryEntry.h"

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DLL CASE\n", argv[0]);
        return 2;
    }
    void *module = libraryOpen(argv[1]);
    HOST_CHECK(module != NULL);
    if (module == NULL) {
        return 1;
    }
    const LibraryAddress byName = libraryEntryByName(module);
    const LibraryAddress byOrdinal = libraryEntryByOrdinal(module);
    HOST_CHECK(byName != NULL);
    HOST_CHECK(byName == byOrdinal);
    /* Exported undecorated only. */
    HOST_CHECK(libraryFunction(module, "qxUnGz@16") == NULL);
    HOST_CHECK(libraryFunction(module, "_qxUnGz@16") == NULL);
    if (byName == NULL) {
        return 1;
    }
    const int failures = runAbiCase((UnGzEntry)byName, argv[2]);
    libraryClose(module);
    return failures == 0 ? 0 : 1;
}
