/* SPDX-License-Identifier: MIT */
/* qxUnGz as an engine, through the entry it is given: the function the host is linked with, or
   one taken from a library loaded at run time. */
#ifndef QXBENCH_ENGINE_QX_H
#define QXBENCH_ENGINE_QX_H

#include "benchRun.h"

typedef int32_t(QXUNGZ_CALL *QxEntry)(InputSource *source, const char *outputPath, uint32_t reserved1,
                                      uint32_t reserved2);

typedef struct {
    Engine engine;
    QxEntry entry;
} QxEngine;

QxEngine qxEngine(const char *name, QxEntry entry);

/* The entry of the library at path, loaded as a host would (by ordinal 10 on Windows), its
   allocations counted; null with the reason on stderr. */
QxEntry qxLoadEntry(const char *path);

#endif
