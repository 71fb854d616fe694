/* SPDX-License-Identifier: MIT */
/* The DLL as a multi-threaded Windows program uses it: loaded with LoadLibrary, called on threads
   made by CreateThread, and loaded and freed again and again.
     threadsHost threads N   N threads decode members of other encoders at once, several rounds
                             each, every output compared with the original
     threadsHost reload      the DLL loaded, called once and freed 1100 times; the memory the
                             process has committed must not grow from the 100th round to the last
   Run in a folder that holds qxungz.dll and the test data members and originals. */
#include "qxungz.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

typedef int32_t(QXUNGZ_CALL *Entry)(InputSource *source, const char *outputPath, uint32_t reserved1,
                                    uint32_t reserved2);

typedef struct Bytes {
    uint8_t *data;
    uint32_t size;
} Bytes;

static Bytes readWhole(const char *path) {
    Bytes bytes = {NULL, 0};
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        return bytes;
    }
    uint32_t capacity = 1u << 16;
    bytes.data = malloc(capacity);
    size_t got;
    while ((got = fread(bytes.data + bytes.size, 1, capacity - bytes.size, file)) > 0) {
        bytes.size += (uint32_t)got;
        if (bytes.size == capacity) {
            capacity *= 2;
            bytes.data = realloc(bytes.data, capacity);
        }
    }
    fclose(file);
    return bytes;
}

/* Members of three encoders over three kinds of data, and the file each decodes to. */
static const char *const MEMBERS[] = {"records.bin.zopfli.gz",     "runs.bin.libdeflate.gz", "text.txt.7z.gz",
                                      "records.bin.7z.gz",         "runs.bin.zopfli.gz",     "text.txt.libdeflate.gz",
                                      "records.bin.libdeflate.gz", "runs.bin.7z.gz",         "text.txt.zopfli.gz"};
enum { MEMBER_COUNT = sizeof MEMBERS / sizeof MEMBERS[0] };

typedef struct Fixture {
    Bytes member;
    Bytes original;
} Fixture;

static Fixture fixtures[MEMBER_COUNT];

static int loadFixtures(void) {
    for (int i = 0; i < MEMBER_COUNT; ++i) {
        char original[64];
        snprintf(original, sizeof original, "%s", MEMBERS[i]);
        *strrchr(original, '.') = '\0'; /* .gz */
        *strrchr(original, '.') = '\0'; /* the encoder */
        fixtures[i].member = readWhole(MEMBERS[i]);
        fixtures[i].original = readWhole(original);
        if (fixtures[i].member.data == NULL || fixtures[i].original.data == NULL) {
            fprintf(stderr, "cannot read %s or %s\n", MEMBERS[i], original);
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
    uint32_t piece; /* most bytes one read hands out: varied so that the calls interleave */
    uint32_t finishCalls;
} MemorySource;

static int32_t QXUNGZ_CALL sourceBegin(InputSource *record) { return record != NULL; }

static int32_t QXUNGZ_CALL sourceRead(InputSource *record, uint8_t *buffer, uint32_t size) {
    MemorySource *source = (MemorySource *)record;
    uint32_t count = source->member.size - source->position;
    if (count > size) {
        count = size;
    }
    if (count > source->piece) {
        count = source->piece;
    }
    memcpy(buffer, source->member.data + source->position, count);
    source->position += count;
    return (int32_t)count;
}

static void QXUNGZ_CALL sourceFinish(InputSource *record) { ++((MemorySource *)record)->finishCalls; }

/* One call; 1 when it returned 0 and its file holds exactly the original. */
static int decodeExactly(Entry entry, const Fixture *fixture, const char *path, uint32_t piece) {
    MemorySource source;
    memset(&source, 0, sizeof source);
    source.record.begin = sourceBegin;
    source.record.read = sourceRead;
    source.record.finish = sourceFinish;
    source.member = fixture->member;
    source.piece = piece;
    remove(path);
    const int32_t result = entry(&source.record, path, 0, 0);
    Bytes output = readWhole(path);
    const int exact = result == QXUNGZ_OK && source.finishCalls == 1 && output.data != NULL &&
                      output.size == fixture->original.size &&
                      memcmp(output.data, fixture->original.data, output.size) == 0;
    if (!exact) {
        fprintf(stderr, "%s: result %d, %u bytes out of %u expected\n", path, (int)result, output.size,
                fixture->original.size);
    }
    free(output.data);
    remove(path);
    return exact;
}

typedef struct Worker {
    Entry entry;
    HANDLE start;
    int index;
    int rounds;
    int failed;
} Worker;

static DWORD WINAPI runWorker(void *argument) {
    Worker *worker = argument;
    WaitForSingleObject(worker->start, INFINITE); /* all threads set off together */
    for (int round = 0; round < worker->rounds; ++round) {
        char path[64];
        snprintf(path, sizeof path, "thread-%d-%d.bin", worker->index, round);
        const Fixture *fixture = &fixtures[(worker->index + round) % MEMBER_COUNT];
        const uint32_t piece = 1000u + 4099u * (uint32_t)(worker->index * 7 + round);
        worker->failed += !decodeExactly(worker->entry, fixture, path, piece);
    }
    return 0;
}

static Entry findEntry(HMODULE module) {
    FARPROC found = GetProcAddress(module, MAKEINTRESOURCEA(10));
    Entry entry = NULL;
    memcpy(&entry, &found, sizeof entry);
    return entry;
}

static int runThreads(int count) {
    enum { MOST_THREADS = 64, ROUNDS = 24 };
    if (count < 1 || count > MOST_THREADS) {
        fprintf(stderr, "1 to %d threads\n", MOST_THREADS);
        return 2;
    }
    HMODULE module = LoadLibraryA("qxungz.dll");
    Entry entry = module != NULL ? findEntry(module) : NULL;
    if (entry == NULL) {
        fprintf(stderr, "qxungz.dll or its ordinal 10 not found\n");
        return 1;
    }
    HANDLE start = CreateEventA(NULL, TRUE, FALSE, NULL);
    Worker workers[MOST_THREADS];
    HANDLE threads[MOST_THREADS];
    for (int i = 0; i < count; ++i) {
        workers[i] = (Worker){entry, start, i, ROUNDS / count + 4, 0};
        threads[i] = CreateThread(NULL, 0, runWorker, &workers[i], 0, NULL);
        if (threads[i] == NULL) {
            fprintf(stderr, "CreateThread failed\n");
            return 1; /* exiting ends the threads already made, which wait for the start */
        }
    }
    SetEvent(start);
    WaitForMultipleObjects((DWORD)count, threads, TRUE, INFINITE);
    int failed = 0;
    int calls = 0;
    for (int i = 0; i < count; ++i) {
        CloseHandle(threads[i]);
        failed += workers[i].failed;
        calls += workers[i].rounds;
    }
    CloseHandle(start);
    FreeLibrary(module);
    printf("%d threads: %d calls, %d not exact\n", count, calls, failed);
    return failed == 0 ? 0 : 1;
}

/* Bytes committed in the process's address space, whatever holds them: the heap, the C run
   time's blocks, and the DLL's image while it is mapped. */
static SIZE_T committedBytes(void) {
    SIZE_T total = 0;
    const char *at = NULL;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT) {
            total += region.RegionSize;
        }
        const char *next = (const char *)region.BaseAddress + region.RegionSize;
        if (next <= at) {
            break; /* the top of the address space */
        }
        at = next;
    }
    return total;
}

static int runReload(void) {
    enum { WARM_UP = 100, ROUNDS = 1100 };
    /* A leak of one of the call's blocks (64 KiB and more) or of one mapping of the DLL each
       round would pass this by far; heap bookkeeping does not come near it. */
    const SIZE_T mostGrowth = 1u << 20;
    SIZE_T before = 0;
    int failed = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        if (round == WARM_UP) {
            before = committedBytes();
        }
        HMODULE module = LoadLibraryA("qxungz.dll");
        Entry entry = module != NULL ? findEntry(module) : NULL;
        if (entry == NULL) {
            fprintf(stderr, "round %d: qxungz.dll or its ordinal 10 not found\n", round);
            return 1;
        }
        failed += !decodeExactly(entry, &fixtures[round % MEMBER_COUNT], "reload.bin", 32768);
        FreeLibrary(module);
        if (GetModuleHandleA("qxungz.dll") != NULL) {
            fprintf(stderr, "round %d: qxungz.dll stays loaded after FreeLibrary\n", round);
            return 1;
        }
    }
    const SIZE_T after = committedBytes();
    printf("%d loads: %lu bytes committed after %d, %lu after all; %d not exact\n", ROUNDS, (unsigned long)before,
           WARM_UP, (unsigned long)after, failed);
    if (after > before + mostGrowth) {
        fprintf(stderr, "memory grew by %lu bytes over %d loads\n", (unsigned long)(after - before), ROUNDS - WARM_UP);
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (!((argc == 3 && strcmp(argv[1], "threads") == 0) || (argc == 2 && strcmp(argv[1], "reload") == 0))) {
        fprintf(stderr, "usage: %s threads N | reload\n", argv[0]);
        return 2;
    }
    if (!loadFixtures()) {
        return 1;
    }
    return argc == 3 ? runThreads(atoi(argv[2])) : runReload();
}
