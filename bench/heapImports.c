/* SPDX-License-Identifier: MIT */
/* The Windows front end of the heap counter. The DLL's C run time cannot be interposed, so the
   allocator entries of its import table are pointed at counting wrappers; the benchmark's own
   buffers and zlib (linked statically) allocate through the same wrappers. Blocks are counted
   by _msize. */
#include "heapCounter.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Wraps the C allocator so that block sizes reach the heap counter while it is counting.
   heapCountModule walks a loaded module's import table, asks countedFunction for a replacement by
   name and writes it into the slot, after which the module's calls arrive at the same wrappers
   that heapAllocate and heapRelease use. */
static void *counted(void *block) {
    if (block != NULL && heapCounterCounting()) {
        heapCounterTaken(_msize(block));
    }
    return block;
}

static void *__cdecl countedMalloc(size_t size) { return counted(malloc(size)); }
static void *__cdecl countedCalloc(size_t count, size_t size) { return counted(calloc(count, size)); }

static void __cdecl countedFree(void *block) {
    /* The size has to be read before the block is freed. */
    if (block != NULL && heapCounterCounting()) {
        heapCounterReturned(_msize(block));
    }
    free(block);
}

static void *__cdecl countedRealloc(void *block, size_t size) {
    /* Outside the counted call this goes straight to realloc, sparing the two size queries. */
    if (!heapCounterCounting()) {
        return realloc(block, size);
    }
    /* Read beforehand, because realloc may release the old block. */
    const size_t old = block != NULL ? _msize(block) : 0;
    void *moved = realloc(block, size);
    heapCounterReallocated(old, size, moved != NULL ? _msize(moved) : 0);
    return moved;
}

void *heapAllocate(size_t size) { return countedMalloc(size); }
void *heapAllocateZeroed(size_t count, size_t size) { return countedCalloc(count, size); }
void heapRelease(void *block) { countedFree(block); }

/* The address of the counting replacement for an imported function, 0 for none. */
static DWORD_PTR countedFunction(const char *name) {
    const struct {
        const char *name;
        DWORD_PTR function;
    } replacements[] = {{"malloc", (DWORD_PTR)countedMalloc},
                        {"calloc", (DWORD_PTR)countedCalloc},
                        {"realloc", (DWORD_PTR)countedRealloc},
                        {"free", (DWORD_PTR)countedFree}};
    for (size_t i = 0; i < sizeof replacements / sizeof replacements[0]; ++i) {
        if (strcmp(name, replacements[i].name) == 0) {
            return replacements[i].function;
        }
    }
    return 0;
}

int heapCountModule(void *module) {
    /* A module handle is the address at which the image is loaded, and the offsets in its headers
       count from there. */
    BYTE *base = (BYTE *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return 0;
    }
    int replaced = 0;
    /* The descriptors have no count; an entry whose Name is zero ends them. */
    for (const IMAGE_IMPORT_DESCRIPTOR *library = (const IMAGE_IMPORT_DESCRIPTOR *)(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) {
            continue; /* names lost once bound */
        }
        const IMAGE_THUNK_DATA *names = (const IMAGE_THUNK_DATA *)(base + library->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + library->FirstThunk);
        /* The two arrays run in parallel: names says what each import is, and slots holds the
           address that calls go through, so both must advance together, also past skipped entries. */
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            /* An import by ordinal carries no name to compare. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME *byName = (const IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            const DWORD_PTR replacement = countedFunction((const char *)byName->Name);
            DWORD previous = 0;
            /* If the page cannot be made writable, the slot keeps its original function and is not
               included in the result. */
            if (replacement != 0 &&
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &previous)) {
                slots->u1.Function = replacement;
                /* Restores the earlier protection; the last argument is required, so previous
                   serves again. */
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
                ++replaced;
            }
        }
    }
    return replaced;
}
