/* SPDX-License-Identifier: MIT */
#include "engineQx.h"
#include "heapCounter.h"
#include "support/libraryEntry.h"

/* Adapts a qxUnGz entry to the Engine interface: qxLoadEntry finds the entry, qxEngine stores it
   behind the Engine, and decoding casts self back to reach it. That cast needs engine to remain
   the first member of QxEngine. */
static int decodeQx(const Engine *self, const Bytes *input, const char *outputPath) {
    const QxEngine *qx = (const QxEngine *)self;
    MemorySource memory;
    memorySourceInit(&memory, input);
    return qx->entry(&memory.source, outputPath, 0, 0) == QXUNGZ_OK;
}

QxEngine qxEngine(const char *name, QxEntry entry) {
    const QxEngine engine = {{name, decodeQx, NULL}, entry};
    return engine;
}

QxEntry qxLoadEntry(const char *path) {
    void *library = libraryOpen(path);
    if (library == NULL) {
        return NULL;
    }
    const LibraryAddress entry = libraryEntry(library);
    if (entry == NULL) {
        fprintf(stderr, "%s exports no qxUnGz\n", path);
        return NULL;
    }
    /* Under Windows only the import table sees the DLL's allocations; Linux counts them anyway. */
    heapCountModule(library);
    /* The library stays loaded, because the returned pointer leads into its code. */
    return (QxEntry)entry;
}
