/* SPDX-License-Identifier: MIT */
/* Opens the built library at run time and finds its entry the way a foreign host does: by name
   on every system, and on Windows also by ordinal 10, the slot the .def file fixes. Plain C and
   header-only, so that the ABI hosts and the benchmark's hosts take the same loader. */
#ifndef QXTEST_LIBRARY_ENTRY_H
#define QXTEST_LIBRARY_ENTRY_H

#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

enum { LIBRARY_ENTRY_ORDINAL = 10 };

/* Any function's address; callers cast it to the entry's type of their own. */
typedef void (*LibraryAddress)(void);

/* The library's handle, or null with the reason on stderr. */
static inline void *libraryOpen(const char *path) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    if (module == NULL) {
        fprintf(stderr, "LoadLibrary %s: error %lu\n", path, (unsigned long)GetLastError());
    }
    return (void *)module;
#else
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
    }
    return library;
#endif
}

static inline void libraryClose(void *library) {
#ifdef _WIN32
    FreeLibrary((HMODULE)library);
#else
    dlclose(library);
#endif
}

/* The exported function of that name, or null. */
static inline LibraryAddress libraryFunction(void *library, const char *name) {
    LibraryAddress address = NULL;
#ifdef _WIN32
    FARPROC found = GetProcAddress((HMODULE)library, name);
#else
    void *found = dlsym(library, name);
#endif
    memcpy(&address, &found, sizeof address);
    return address;
}

static inline LibraryAddress libraryEntryByName(void *library) { return libraryFunction(library, "qxUnGz"); }

#ifdef _WIN32
static inline LibraryAddress libraryEntryByOrdinal(void *library) {
    LibraryAddress address = NULL;
    FARPROC found = GetProcAddress((HMODULE)library, MAKEINTRESOURCEA(LIBRARY_ENTRY_ORDINAL));
    memcpy(&address, &found, sizeof address);
    return address;
}
#endif

/* The entry as a host would take it: by ordinal on Windows, by name elsewhere. */
static inline LibraryAddress libraryEntry(void *library) {
#ifdef _WIN32
    return libraryEntryByOrdinal(library);
#else
    return libraryEntryByName(library);
#endif
}

#endif
