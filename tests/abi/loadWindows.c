/* SPDX-License-Identifier: MIT */
/* A Windows host: loads the DLL at run time and finds the entry by name and by ordinal. */
#include "abiHost.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DLL CASE\n", argv[0]);
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    HOST_CHECK(module != NULL);
    if (module == NULL) {
        return 1;
    }
    FARPROC byName = GetProcAddress(module, "qxUnGz");
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(10));
    HOST_CHECK(byName != NULL);
    HOST_CHECK(byName == byOrdinal);
    /* Exported undecorated only. */
    HOST_CHECK(GetProcAddress(module, "qxUnGz@16") == NULL);
    HOST_CHECK(GetProcAddress(module, "_qxUnGz@16") == NULL);
    if (byName == NULL) {
        return 1;
    }
    UnGzEntry entry;
    memcpy(&entry, &byName, sizeof entry);
    const int failures = runAbiCase(entry, argv[2]);
    FreeLibrary(module);
    return failures == 0 ? 0 : 1;
}
