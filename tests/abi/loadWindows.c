/* SPDX-License-Identifier: MIT */
/* A Windows host: loads the DLL at run time and finds the entry by name and by ordinal; the case
   "version" reads the DLL's version resource instead. */
#include "abiHost.h"
#include "support/libraryEntry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The string of the resource's US English, Unicode table, or "" when it has none. */
static const char *versionString(void *info, const char *name) {
    char path[96];
    /* The key joins language 0x0409 and code page 0x04B0. The prefix takes 25 characters, leaving
       room for a name of up to 70 and the terminator. */
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    void *value = NULL;
    UINT length = 0;
    if (!VerQueryValueA(info, path, &value, &length) || value == NULL || length == 0) {
        fprintf(stderr, "no %s in the version resource\n", name);
        /* An empty string instead of NULL lets callers pass the result straight to strcmp and
           strstr. */
        return "";
    }
    /* Points into info, so it is valid only until the caller frees that block. */
    return (const char *)value;
}

#define TEXT_OF(x) #x
/* The extra macro level expands the arguments before TEXT_OF turns them into text: macros standing
   for 1, 2 and 3 give "1.2.3", not their names. */
#define VERSION_TEXT(major, minor, patch) TEXT_OF(major) "." TEXT_OF(minor) "." TEXT_OF(patch)

static int checkVersion(const char *library) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(library, &handle);
    HOST_CHECK(size > 0);
    if (size == 0) {
        return 1;
    }
    void *info = malloc(size);
    HOST_CHECK(GetFileVersionInfoA(library, 0, size, info));
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    HOST_CHECK(VerQueryValueA(info, "\\", (void **)&fixed, &length) && length >= sizeof *fixed);
    if (fixed != NULL) {
        /* MAKELONG takes the low word first. Version 1.2.3 gives high 0x00010002 and low
           0x00030000. */
        const DWORD high = MAKELONG(EXPECTED_VERSION_MINOR, EXPECTED_VERSION_MAJOR);
        const DWORD low = MAKELONG(0, EXPECTED_VERSION_PATCH);
        HOST_CHECK(fixed->dwSignature == VS_FFI_SIGNATURE);
        HOST_CHECK(fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low);
        HOST_CHECK(fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low);
        HOST_CHECK(fixed->dwFileType == VFT_DLL);
        /* Only the flag bits that the mask declares valid are meaningful, hence the combined test. */
        HOST_CHECK((fixed->dwFileFlags & fixed->dwFileFlagsMask & (VS_FF_DEBUG | VS_FF_PRERELEASE)) == 0);
    }
    const char *expected = VERSION_TEXT(EXPECTED_VERSION_MAJOR, EXPECTED_VERSION_MINOR, EXPECTED_VERSION_PATCH);
    HOST_CHECK(strcmp(versionString(info, "FileVersion"), expected) == 0);
    HOST_CHECK(strcmp(versionString(info, "ProductVersion"), expected) == 0);
    HOST_CHECK(strcmp(versionString(info, "OriginalFilename"), "qxungz.dll") == 0);
    HOST_CHECK(strcmp(versionString(info, "ProductName"), "qxungz") == 0);
    HOST_CHECK(strstr(versionString(info, "FileDescription"), "gzip") != NULL);
    HOST_CHECK(strstr(versionString(info, "LegalCopyright"), "MIT") != NULL);
    WORD *translation = NULL;
    HOST_CHECK(VerQueryValueA(info, "\\VarFileInfo\\Translation", (void **)&translation, &length) && length >= 4);
    /* The same language and code page as the string table's key, since 1200 is 0x04B0. One entry
       is two 16-bit words, hence the minimum length of 4. */
    HOST_CHECK(translation != NULL && translation[0] == 0x0409 && translation[1] == 1200);
    printf("version resource: %s, %s\n", expected, versionString(info, "LegalCopyright"));
    free(info);
    return hostFailures() == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DLL CASE\n", argv[0]);
        return 2;
    }
    /* Handled before libraryOpen, since the version resource is read from the file by path. */
    if (strcmp(argv[2], "version") == 0) {
        return checkVersion(argv[1]);
    }
    void *module = libraryOpen(argv[1]);
    HOST_CHECK(module != NULL);
    if (module == NULL) {
        return 1;
    }
    const LibraryAddress byName = libraryEntryByName(module);
    const LibraryAddress byOrdinal = libraryEntryByOrdinal(module);
    HOST_CHECK(byName != NULL);
    /* Both lookups must reach the same function, so hosts linked by ordinal and by name get the
       same entry. */
    HOST_CHECK(byName == byOrdinal);
    /* Exported undecorated only. */
    HOST_CHECK(libraryFunction(module, "qxUnGz@16") == NULL);
    HOST_CHECK(libraryFunction(module, "_qxUnGz@16") == NULL);
    if (byName == NULL) {
        return 1;
    }
    /* Includes failures of the export checks above, so a case that passes cannot hide them. An
       unknown case gives -1, which also ends in exit code 1. */
    const int failures = runAbiCase((UnGzEntry)byName, argv[2]);
    libraryClose(module);
    return failures == 0 ? 0 : 1;
}
