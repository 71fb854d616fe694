/* SPDX-License-Identifier: MIT */
/* A host as a Windows developer builds one from the release zip: qxungz.h, and the import library
   of its tool chain (qxungz.lib for MSVC, libqxungz.dll.a for MinGW), nothing else of the project.
   It is built without any C run time's start-up code or headers, so that the same file builds in
   the MSVC ABI on a machine without MSVC's headers and libraries; it declares the few KERNEL32
   functions it uses itself.
   Run in a folder holding qxungz.dll, member.gz and expected.bin, it decodes member.gz through the
   import, then through the entry found by name and by ordinal 10, and compares each output. */
#include "qxungz.h"

#include <stddef.h>
#include <stdint.h>

#define HOST_IMPORT __declspec(dllimport) __stdcall

typedef void *Handle;
HOST_IMPORT Handle GetModuleHandleA(const char *name);
HOST_IMPORT void *GetProcAddress(Handle module, const char *name);
HOST_IMPORT Handle GetStdHandle(uint32_t which);
HOST_IMPORT int32_t WriteFile(Handle file, const void *data, uint32_t size, uint32_t *written, void *overlapped);
HOST_IMPORT int32_t ReadFile(Handle file, void *data, uint32_t size, uint32_t *read, void *overlapped);
HOST_IMPORT Handle CreateFileA(const char *path, uint32_t access, uint32_t share, void *security, uint32_t disposition,
                               uint32_t flags, Handle templateFile);
HOST_IMPORT int32_t CloseHandle(Handle handle);
HOST_IMPORT int32_t DeleteFileA(const char *path);
HOST_IMPORT Handle GetProcessHeap(void);
HOST_IMPORT void *HeapAlloc(Handle heap, uint32_t flags, size_t size);
HOST_IMPORT void ExitProcess(uint32_t code);

/* The imported entry's slot, as the loader filled it in; 32-bit names carry the standard-call
   decoration. */
#if defined(_WIN64)
extern void *const importedEntry __asm__("__imp_qxUnGz");
#else
extern void *const importedEntry __asm__("__imp__qxUnGz@16");
#endif

static const uint32_t STD_ERROR = (uint32_t)-12;
static const uint32_t GENERIC_READ = 0x80000000u;
enum { OPEN_EXISTING = 3, SHARE_READ = 1, MOST_BYTES = 1 << 22 };
#define INVALID_HANDLE ((Handle)(intptr_t)-1)

static const char OUTPUT_PATH[] = "zip-host-output.bin";
static uint32_t failures;

static size_t textLength(const char *text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

static void say(const char *text) {
    uint32_t written = 0;
    WriteFile(GetStdHandle(STD_ERROR), text, (uint32_t)textLength(text), &written, NULL);
}

static void check(int ok, const char *what) {
    if (!ok) {
        ++failures;
        say("zip host: check failed: ");
        say(what);
        say("\n");
    }
}

typedef struct Bytes {
    uint8_t *data;
    uint32_t size;
} Bytes;

/* The whole file, or no data. */
static Bytes readWhole(const char *path) {
    Bytes bytes = {NULL, 0};
    Handle file = CreateFileA(path, GENERIC_READ, SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE) {
        return bytes;
    }
    bytes.data = HeapAlloc(GetProcessHeap(), 0, MOST_BYTES);
    uint32_t got = 0;
    while (bytes.data != NULL && bytes.size < MOST_BYTES &&
           ReadFile(file, bytes.data + bytes.size, MOST_BYTES - bytes.size, &got, NULL) && got > 0) {
        bytes.size += got;
    }
    CloseHandle(file);
    return bytes;
}

static int sameBytes(Bytes a, Bytes b) {
    if (a.data == NULL || b.data == NULL || a.size != b.size) {
        return 0;
    }
    for (uint32_t i = 0; i < a.size; ++i) {
        if (a.data[i] != b.data[i]) {
            return 0;
        }
    }
    return 1;
}

/* The record first, so that the callbacks find the rest from the record's address. */
typedef struct MemorySource {
    InputSource record;
    Bytes member;
    uint32_t position;
    uint32_t finishCalls;
} MemorySource;

static int32_t QXUNGZ_CALL sourceBegin(InputSource *record) { return record != NULL; }

/* Odd-sized pieces, so that fills take several reads. */
static int32_t QXUNGZ_CALL sourceRead(InputSource *record, uint8_t *buffer, uint32_t size) {
    MemorySource *source = (MemorySource *)record;
    uint32_t count = source->member.size - source->position;
    if (count > size) {
        count = size;
    }
    if (count > 12345) {
        count = 12345;
    }
    for (uint32_t i = 0; i < count; ++i) {
        buffer[i] = source->member.data[source->position + i];
    }
    source->position += count;
    return (int32_t)count;
}

static void QXUNGZ_CALL sourceFinish(InputSource *record) { ++((MemorySource *)record)->finishCalls; }

typedef int32_t(QXUNGZ_CALL *Entry)(InputSource *source, const char *outputPath, uint32_t reserved1,
                                    uint32_t reserved2);

static void decodeThrough(Entry entry, Bytes member, Bytes expected, const char *how) {
    MemorySource source;
    uint8_t *raw = (uint8_t *)&source;
    for (size_t i = 0; i < sizeof source; ++i) {
        raw[i] = 0;
    }
    source.record.begin = sourceBegin;
    source.record.read = sourceRead;
    source.record.finish = sourceFinish;
    source.member = member;
    DeleteFileA(OUTPUT_PATH);
    const int32_t result = entry(&source.record, OUTPUT_PATH, 0, 0);
    say(how);
    say(result == QXUNGZ_OK ? ": result 0\n" : ": result not 0\n");
    check(result == QXUNGZ_OK, "the member decodes");
    check(source.finishCalls == 1, "finish is called once");
    check(source.position == member.size, "the whole member is read");
    check(sameBytes(readWhole(OUTPUT_PATH), expected), "the output holds exactly the decoded bytes");
    DeleteFileA(OUTPUT_PATH);
}

int hostStart(void) {
    const Bytes member = readWhole("member.gz");
    const Bytes expected = readWhole("expected.bin");
    check(member.data != NULL && member.size > 0, "member.gz can be read");
    check(expected.data != NULL, "expected.bin can be read");
    if (failures == 0) {
        decodeThrough(qxUnGz, member, expected, "through the import library");
        Handle module = GetModuleHandleA("qxungz.dll");
        check(module != NULL, "qxungz.dll is loaded");
        void *byName = GetProcAddress(module, "qxUnGz");
        void *byOrdinal = GetProcAddress(module, (const char *)(uintptr_t)10);
        check(byName != NULL && byName == importedEntry, "the import is the export named qxUnGz");
        check(byOrdinal == byName, "ordinal 10 is qxUnGz");
        if (byOrdinal != NULL) {
            Entry entry;
            const uint8_t *from = (const uint8_t *)&byOrdinal;
            uint8_t *to = (uint8_t *)&entry;
            for (size_t i = 0; i < sizeof entry; ++i) {
                to[i] = from[i];
            }
            decodeThrough(entry, member, expected, "through ordinal 10");
        }
    }
    say(failures == 0 ? "zip host: passed\n" : "zip host: FAILED\n");
    ExitProcess(failures == 0 ? 0 : 1);
    return 0;
}
