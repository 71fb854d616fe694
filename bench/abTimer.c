// SPDX-License-Identifier: MIT
// Two builds of the library timed against each other: both loaded into one process (by
// ordinal 10 on Windows, as a host does), called alternately on the same files, the order
// swapped every round; a speed ratio is the median of the per-round ratios. CPU time on Linux,
// the performance counter under wine. Finer than comparing two benchmark runs, which move by a
// few percent from run to run on a shared machine.
// Usage: abTimer LIBRARY_A LIBRARY_B ROUNDS OUTPUT_DIR FILE.gz...
#include "qxungz.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#endif

enum { MAX_ROUNDS = 999 };

typedef int32_t(QXUNGZ_CALL *Entry)(InputSource *source, const char *outputPath, uint32_t reserved1,
                                    uint32_t reserved2);

// The host's record with the file in memory behind it; the source is its first member.
typedef struct {
    InputSource source;
    const uint8_t *data;
    size_t size;
    size_t position;
} MemorySource;

static int32_t QXUNGZ_CALL memoryBegin(InputSource *source) {
    ((MemorySource *)source)->position = 0;
    return 1;
}

static int32_t QXUNGZ_CALL memoryRead(InputSource *source, uint8_t *buffer, uint32_t size) {
    MemorySource *memory = (MemorySource *)source;
    const size_t left = memory->size - memory->position;
    if (left < size) {
        size = (uint32_t)left;
    }
    memcpy(buffer, memory->data + memory->position, size);
    memory->position += size;
    return (int32_t)size;
}

static void QXUNGZ_CALL memoryFinish(InputSource *source) { (void)source; }

static double seconds(void) {
#ifdef _WIN32
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return (double)count.QuadPart / (double)frequency.QuadPart;
#else
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
#endif
}

static Entry loadEntry(const char *path) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    return module != NULL ? (Entry)(void (*)(void))GetProcAddress(module, (LPCSTR)(uintptr_t)10) : NULL;
#else
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    Entry entry = NULL;
    if (handle != NULL) {
        void *symbol = dlsym(handle, "qxUnGz");
        memcpy(&entry, &symbol, sizeof entry);
    }
    return entry;
#endif
}

static int compareDoubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values, int count) {
    qsort(values, (size_t)count, sizeof values[0], compareDoubles);
    return values[count / 2];
}

static uint8_t *readWholeFile(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) {
        return NULL;
    }
    const long length = ftell(file);
    uint8_t *data = length > 0 ? malloc((size_t)length) : NULL;
    if (data == NULL || fseek(file, 0, SEEK_SET) != 0 || fread(data, 1, (size_t)length, file) != (size_t)length) {
        free(data);
        fclose(file);
        return NULL;
    }
    fclose(file);
    *size = (size_t)length;
    return data;
}

int main(int argc, char **argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: abTimer LIBRARY_A LIBRARY_B ROUNDS OUTPUT_DIR FILE.gz...\n");
        return 2;
    }
    const Entry entries[2] = {loadEntry(argv[1]), loadEntry(argv[2])};
    if (entries[0] == NULL || entries[1] == NULL) {
        fprintf(stderr, "abTimer: cannot load %s\n", entries[0] == NULL ? argv[1] : argv[2]);
        return 1;
    }
    const int rounds = atoi(argv[3]);
    if (rounds < 1 || rounds > MAX_ROUNDS) {
        fprintf(stderr, "abTimer: rounds must be 1..%d\n", MAX_ROUNDS);
        return 2;
    }
    char output[4096];
    snprintf(output, sizeof output, "%s/abTimer-output.bin", argv[4]);
    printf("%-24s %9s %9s %9s\n", "file", "A ms", "B ms", "B/A speed");
    double logSum = 0;
    for (int f = 5; f < argc; ++f) {
        MemorySource memory;
        memset(&memory, 0, sizeof memory);
        memory.source.begin = memoryBegin;
        memory.source.read = memoryRead;
        memory.source.finish = memoryFinish;
        memory.data = readWholeFile(argv[f], &memory.size);
        if (memory.data == NULL) {
            fprintf(stderr, "abTimer: cannot read %s\n", argv[f]);
            return 1;
        }
        static double ratios[MAX_ROUNDS], timesA[MAX_ROUNDS], timesB[MAX_ROUNDS];
        // Round -1 warms both up and is not counted.
        for (int round = -1; round < rounds; ++round) {
            double taken[2];
            for (int k = 0; k < 2; ++k) {
                const int which = (round & 1) != 0 ? 1 - k : k;
                remove(output);
                const double start = seconds();
                const int32_t result = entries[which](&memory.source, output, 0, 0);
                taken[which] = seconds() - start;
                if (result != 0) {
                    fprintf(stderr, "abTimer: result %d from %s on %s\n", (int)result, argv[1 + which], argv[f]);
                    return 1;
                }
            }
            if (round >= 0) {
                ratios[round] = taken[0] / taken[1];
                timesA[round] = taken[0];
                timesB[round] = taken[1];
            }
        }
        const char *name = strrchr(argv[f], '/');
        name = name != NULL ? name + 1 : argv[f];
        const double ratio = median(ratios, rounds);
        printf("%-24s %9.1f %9.1f %9.3f\n", name, median(timesA, rounds) * 1e3, median(timesB, rounds) * 1e3, ratio);
        logSum += log(ratio);
        free((void *)memory.data);
    }
    remove(output);
    printf("%-24s %9s %9s %9.3f\n", "geometric mean", "", "", exp(logSum / (argc - 5)));
    return 0;
}
