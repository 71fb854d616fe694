/* SPDX-License-Identifier: MIT */
/* A Linux host: opens the shared library at run time and looks the entry up by name. */
#include "abiHost.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY CASE\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    void *symbol = dlsym(library, "qxUnGz");
    HOST_CHECK(symbol != NULL);
    if (symbol == NULL) {
        return 1;
    }
    UnGzEntry entry;
    memcpy(&entry, &symbol, sizeof entry);
    const int failures = runAbiCase(entry, argv[2]);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
