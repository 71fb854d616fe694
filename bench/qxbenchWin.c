// SPDX-License-Identifier: MIT
// The benchmark's Windows host: loads qxungz.dll by ordinal, as the real host does, and times it
// against zlib's inflate built for Win32, both writing every output chunk to a new file through
// the C run time. Wall time by the performance counter (wine's thread CPU clock moves in 10 ms
// steps), each engine run back to back `repeat` times per round, engines interleaved by round;
// a ratio is the median of the per-round ratios. Peak heap: the DLL's allocator imports are
// redirected to counting wrappers, and zlib allocates through the same counters.
// Writes the same CSV as the Linux qxbench.
#include "qxungz.h"

#include <fcntl.h>
#include <io.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>
#include <zlib.h>

// Runs a DLL's gzip decoder and zlib over the same files held in memory, then reports
// verification, speed and peak heap for both. Main loads the DLL and redirects its allocator
// imports before the first decode. For each file, a verifying pass decodes once per engine to
// check content, measure heap and set the repeat count, and the timed rounds follow only if both
// engines passed. Engines sit behind a small table of decode functions whose order fixes the
// direction of the ratios. The heap counters are shared static state, so each measurement must
// reset them just before the decode and read them straight after.
enum { CHUNK = 32768, MAX_ROUNDS = 1000, ENGINES = 2 };

typedef int32_t(QXUNGZ_CALL *Entry)(InputSource *source, const char *outputPath, uint32_t reserved1,
                                    uint32_t reserved2);

// ---- heap counting ----

static size_t heldBytes, baseBytes, peakBytes;

// Adds a fresh block to the running total and raises the peak if the total passes it. The size
// comes from _msize, so it is what the C run time reports for the block, and _msize must be given
// a block from this program's own heap. A failed allocation passes through as NULL and changes
// nothing.
static void *counted(void *block) {
    if (block != NULL) {
        heldBytes += _msize(block);
        if (heldBytes > peakBytes) {
            peakBytes = heldBytes;
        }
    }
    return block;
}

static void *__cdecl countedMalloc(size_t size) { return counted(malloc(size)); }
static void *__cdecl countedCalloc(size_t count, size_t size) { return counted(calloc(count, size)); }
// The size has to be read before free, because _msize cannot be asked about a released block.
static void __cdecl countedFree(void *block) {
    if (block != NULL) {
        heldBytes -= _msize(block);
    }
    free(block);
}
// The old size is taken first, since a successful realloc may already have released the block.
static void *__cdecl countedRealloc(void *block, size_t size) {
    const size_t old = block != NULL ? _msize(block) : 0;
    void *moved = realloc(block, size);
    if (moved == NULL) {
        // NULL has two meanings here. With size 0 the old block was freed, so its bytes leave the
        // total; otherwise the resize failed, the old block is still alive and its bytes stay
        // counted.
        if (size == 0 && block != NULL) {
            heldBytes -= old;
        }
        return NULL;
    }
    // The old size comes off before the new one goes on, so growing 100 bytes to 150 moves the
    // total by 50. The peak therefore does not include the moment when both copies may exist
    // inside realloc.
    heldBytes -= old;
    return counted(moved);
}

// Starts a measurement at the current total, so blocks that are already held do not show up in
// heapPeak.
static void heapReset(void) {
    baseBytes = heldBytes;
    peakBytes = heldBytes;
}

static size_t heapPeak(void) { return peakBytes - baseBytes; }

// The address of the counting replacement for an imported function, 0 for none.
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

// Points the module's imported allocator functions at the counters. Returns how many it replaced.
static int countModuleHeap(HMODULE module) {
    // A loaded module's handle is its base address, and the offsets in its headers are relative to
    // that base.
    BYTE *base = (BYTE *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // An address of zero means the module has no import table at all.
    if (imports.VirtualAddress == 0) {
        return 0;
    }
    int replaced = 0;
    // The descriptor array carries no count; it ends at an entry whose Name is zero.
    for (const IMAGE_IMPORT_DESCRIPTOR *library = (const IMAGE_IMPORT_DESCRIPTOR *)(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) {
            continue; // names lost once bound
        }
        // Two parallel arrays describe each library's imports: one keeps the names, the other
        // holds the addresses the loader filled in. They must advance together so that a matched
        // name leads to its own slot.
        const IMAGE_THUNK_DATA *names = (const IMAGE_THUNK_DATA *)(base + library->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare, and its value is not an offset to a
            // name record.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME *byName = (const IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            const DWORD_PTR replacement = countedFunction((const char *)byName->Name);
            DWORD previous = 0;
            // The page holding the slot may be read-only, so it is made writable for the store and
            // its former protection is put back afterwards. A slot that cannot be unprotected
            // keeps its original function and is left out of the returned count.
            if (replacement != 0 &&
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &previous)) {
                slots->u1.Function = replacement;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
                ++replaced;
            }
        }
    }
    return replaced;
}

// ---- files ----

typedef struct {
    // Allocated by readWholeFile; whoever holds the struct must free it.
    uint8_t *data;
    size_t size;
} Bytes;

// Reads into a buffer that starts at 1 MiB and doubles whenever it is full, so a 3 MiB file passes
// through 1, 2 and 4 MiB. An empty file still succeeds with a non-NULL buffer and size 0. On
// failure to open, the output struct is left untouched.
static int readWholeFile(const char *path, Bytes *out) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    size_t capacity = 1 << 20, size = 0;
    uint8_t *data = malloc(capacity);
    size_t got;
    while (data != NULL && (got = fread(data + size, 1, capacity - size, file)) != 0) {
        size += got;
        // Growing as soon as the buffer is full keeps the next fread request above zero bytes; a
        // request for zero would return 0 and look like the end of the file.
        if (size == capacity) {
            capacity *= 2;
            uint8_t *grown = realloc(data, capacity);
            // A failed realloc leaves the old buffer allocated, so it is freed here; the NULL then
            // ends the loop and makes the function return 0.
            if (grown == NULL) {
                free(data);
            }
            data = grown;
        }
    }
    fclose(file);
    out->data = data;
    out->size = size;
    return data != NULL;
}

// Unix paths name the same files through wine's Z: drive.
static char *windowsPath(const char *path) {
    const size_t length = strlen(path);
    // Room for the two-character drive prefix and the terminator: "/tmp/a" has 6 characters and
    // becomes "Z:/tmp/a", which takes 9 bytes.
    char *out = malloc(length + 3);
    if (out == NULL) {
        exit(1);
    }
    if (path[0] == '/') {
        memcpy(out, "Z:", 2);
        memcpy(out + 2, path, length + 1);
    } else {
        memcpy(out, path, length + 1);
    }
    return out;
}

static uint32_t crcOf(const uint8_t *data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // crc32 takes its length as a uInt, so large buffers go in steps of at most 1 << 30 bytes,
        // each continuing from the previous value. With size 0 the loop is skipped and the initial
        // CRC is returned.
        const uInt step = size < (1u << 30) ? (uInt)size : (1u << 30);
        crc = crc32(crc, data, step);
        data += step;
        size -= step;
    }
    return (uint32_t)crc;
}

// ---- engines ----

static Entry qxEntry;

typedef struct {
    InputSource record; // first, so that the library's pointer is also ours
    const uint8_t *data;
    size_t size;
    // Bytes already handed out; it stays at or below size, so the subtraction in hostRead cannot
    // wrap.
    size_t position;
} HostSource;

static int32_t QXUNGZ_CALL hostBegin(InputSource *source) {
    (void)source;
    return 1;
}

// Hands out the next part of the in-memory file, limited to what is left: with 10 bytes left and
// 32 requested it copies 10, and the following call returns 0.
static int32_t QXUNGZ_CALL hostRead(InputSource *source, uint8_t *buffer, uint32_t size) {
    HostSource *host = (HostSource *)source;
    const size_t left = host->size - host->position;
    const size_t count = size < left ? size : left;
    memcpy(buffer, host->data + host->position, count);
    host->position += count;
    return (int32_t)count;
}

// Builds a new source for each call, with the position zeroed by memset, so repeated decodes of
// one input each start at its beginning.
static int decodeQx(const Bytes *input, const char *outputPath) {
    HostSource host;
    memset(&host, 0, sizeof host);
    host.record.begin = hostBegin;
    host.record.read = hostRead;
    host.data = input->data;
    host.size = input->size;
    return qxEntry(&host.record, outputPath, 0, 0) == QXUNGZ_OK;
}

static voidpf zlibAllocate(voidpf opaque, uInt count, uInt size) {
    (void)opaque;
    return countedCalloc(count, size);
}

static void zlibRelease(voidpf opaque, voidpf block) {
    (void)opaque;
    countedFree(block);
}

// _write may accept fewer bytes than asked, so the rest is offered again until nothing remains. A
// result of 0 counts as failure, as it would otherwise loop forever. Size 0 succeeds without a
// call.
static int writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const int written = _write(fd, data, (unsigned)size);
        if (written <= 0) {
            return 0;
        }
        data += written;
        size -= (size_t)written;
    }
    return 1;
}

static int decodeZlib(const Bytes *input, const char *outputPath) {
    // The two I/O buffers are counted too, so zlib's peak includes these 64 KiB besides its own
    // state.
    uint8_t *in = countedMalloc(CHUNK);
    uint8_t *out = countedMalloc(CHUNK);
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.zalloc = zlibAllocate;
    stream.zfree = zlibRelease;
    // Adding 16 to the largest window size, 15, tells zlib to expect a gzip header and trailer.
    // The allocator hooks must be set before this call, as it already allocates through them.
    int ok = in != NULL && out != NULL && inflateInit2(&stream, 31) == Z_OK;
    // Kept apart from ok, which later failures clear, so that inflateEnd runs exactly when
    // initialisation succeeded.
    const int initialised = ok;
    // The exclusive flag makes the open fail if the file exists, so callers delete the path first.
    const int fd = ok ? _open(outputPath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE) : -1;
    ok = ok && fd >= 0;
    size_t position = 0;
    int status = Z_OK;
    while (ok && status != Z_STREAM_END) {
        // Input is refilled only once it is used up. One input chunk can expand to many output
        // chunks, so several passes may run on the same input.
        if (stream.avail_in == 0) {
            const size_t left = input->size - position;
            const size_t count = left < CHUNK ? left : CHUNK;
            if (count == 0) {
                ok = 0; // truncated
                break;
            }
            memcpy(in, input->data + position, count);
            position += count;
            stream.next_in = in;
            stream.avail_in = (uInt)count;
        }
        stream.next_out = out;
        stream.avail_out = CHUNK;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = 0;
            break;
        }
        // The last call can return Z_STREAM_END together with data, so the chunk is written before
        // the loop tests the status.
        ok = writeAll(fd, out, CHUNK - stream.avail_out);
    }
    if (fd >= 0) {
        // The close comes first in the expression so that it runs even after a failure; its own
        // failure also fails the decode.
        ok = _close(fd) == 0 && ok;
    }
    if (initialised) {
        inflateEnd(&stream);
    }
    countedFree(out);
    countedFree(in);
    return ok;
}

typedef struct {
    const char *name;
    // Returns nonzero on success. Both callers remove outputPath before calling.
    int (*decode)(const Bytes *input, const char *outputPath);
} Engine;

// Index 0 must stay qxungz and index 1 zlib: main divides the times by these positions and gives
// index 0 the ratio 1.
static const Engine ALL_ENGINES[ENGINES] = {{"qxungz", decodeQx}, {"zlib", decodeZlib}};

// ---- the run ----

static double counterSeconds(void) {
    // The frequency is fixed while the system runs, so it is queried on the first call and kept.
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

static long fileSize(const char *path) {
    struct _stat info;
    // The -1 for a missing file keeps it distinct from an empty one when the expected size is 0.
    return _stat(path, &info) == 0 ? (long)info.st_size : -1;
}

// One decode, timed; the output is checked for its size and removed outside the timed span.
static int runOnce(const Engine *engine, const Bytes *input, size_t decodedSize, const char *outputPath,
                   double *seconds) {
    _unlink(outputPath);
    const double start = counterSeconds();
    const int ok = engine->decode(input, outputPath);
    *seconds = counterSeconds() - start;
    const int sized = fileSize(outputPath) == (long)decodedSize;
    _unlink(outputPath);
    return ok && sized;
}

// The full check for one engine: it compares size and CRC with the original and supplies the peak
// heap and the single-decode time from which main derives the repeat count. Reading the output
// back happens after both figures are taken, and through plain malloc, so it affects neither.
static int verify(const Engine *engine, const Bytes *input, const Bytes *original, uint32_t originalCrc,
                  const char *outputPath, const char *name, size_t *peak, double *seconds) {
    _unlink(outputPath);
    heapReset();
    const double start = counterSeconds();
    const int ok = engine->decode(input, outputPath);
    *seconds = counterSeconds() - start;
    *peak = heapPeak();
    Bytes decoded = {NULL, 0};
    const int read = readWholeFile(outputPath, &decoded);
    _unlink(outputPath);
    int good = ok && read;
    if (!good) {
        fprintf(stderr, "%s %s: decoding failed\n", engine->name, name);
    } else if (decoded.size != original->size || crcOf(decoded.data, decoded.size) != originalCrc) {
        fprintf(stderr, "%s %s: output differs\n", engine->name, name);
        good = 0;
    }
    free(decoded.data);
    return good;
}

static int compareDoubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    // Gives -1, 0 or 1. Returning x - y as an int would turn a difference of 0.3 into 0 and call
    // the values equal.
    return (x > y) - (x < y);
}

// Sorts the caller's array in place; main relies on this to read the minimum and maximum from its
// ends. {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty set gives 0.
static double medianOf(double *values, int count) {
    if (count == 0) {
        return 0;
    }
    qsort(values, (size_t)count, sizeof *values, compareDoubles);
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static void usage(void) {
    fprintf(stderr, "usage: qxbench_win [--runs N] [--warmups N] [--min-seconds S] [--tmp DIR] [--csv FILE]\n"
                    "                   [--verify-only] DLL FILE.TAG.gz...\n"
                    "  each NAME.TAG.gz is checked against the original NAME beside it\n");
    exit(2);
}

static int parseCount(const char *text, int least) {
    char *end = NULL;
    const long value = strtol(text, &end, 10);
    // Rejects empty text, trailing characters as in "5x", and values out of range. The upper limit
    // protects the arrays of MAX_ROUNDS entries in main; usage exits, so no bad value is returned.
    if (end == text || *end != '\0' || value < least || value > MAX_ROUNDS) {
        usage();
    }
    return (int)value;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    int warmups = 1, runs = 5, verifyOnly = 0;
    double minSeconds = 0.25;
    const char *tmpDir = "Z:/dev/shm";
    const char *csvPath = NULL;
    int i = 1;
    // Options end at the first argument without a leading dash. An option that lacks its value
    // matches none of the branches and ends in usage.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const int hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--runs") == 0 && hasValue) {
            runs = parseCount(argv[++i], 1);
        } else if (strcmp(argv[i], "--warmups") == 0 && hasValue) {
            warmups = parseCount(argv[++i], 0);
        } else if (strcmp(argv[i], "--min-seconds") == 0 && hasValue) {
            minSeconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--tmp") == 0 && hasValue) {
            tmpDir = windowsPath(argv[++i]);
        } else if (strcmp(argv[i], "--csv") == 0 && hasValue) {
            csvPath = windowsPath(argv[++i]);
        } else if (strcmp(argv[i], "--verify-only") == 0) {
            verifyOnly = 1;
        } else {
            usage();
        }
    }
    if (argc - i < 2) {
        usage();
    }
    HMODULE module = LoadLibraryA(windowsPath(argv[i]));
    if (module == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[i]);
        return 1;
    }
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(10));
    if (byOrdinal == NULL) {
        fprintf(stderr, "%s has no export at ordinal 10\n", argv[i]);
        return 1;
    }
    // Copying the bytes changes the pointer's type without a cast between unlike function types.
    memcpy(&qxEntry, &byOrdinal, sizeof qxEntry);
    // Done before the first decode, so that what a decode allocates and frees goes through the
    // same counters.
    const int redirected = countModuleHeap(module);
    ++i;
    printf("qxbench_win (32-bit DLL by ordinal 10): zlib %s; %d warm-up and %d timed rounds, wall time; %d allocator "
           "imports counted\n",
           zlibVersion(), warmups, verifyOnly ? 0 : runs, redirected);

    FILE *csv = NULL;
    if (csvPath != NULL) {
        csv = fopen(csvPath, "w");
        if (csv == NULL) {
            perror(csvPath);
            return 1;
        }
        fprintf(csv, "file,engine,compressed_bytes,decoded_bytes,verified,runs,median_s,min_s,max_s,mb_per_s,"
                     "qxungz_speed_ratio,peak_heap_bytes\n");
    }
    char outputs[ENGINES][MAX_PATH];
    for (int e = 0; e < ENGINES; ++e) {
        // The process id keeps simultaneous runs in one directory apart, and the engine name keeps
        // the two outputs apart.
        snprintf(outputs[e], sizeof outputs[e], "%s/qxbench-win-%lu-%s", tmpDir, GetCurrentProcessId(),
                 ALL_ENGINES[e].name);
    }

    int allGood = 1;
    double logRatio = 0;
    int ratioCount = 0;
    static double seconds[ENGINES][MAX_ROUNDS];
    for (; i < argc; ++i) {
        char *path = windowsPath(argv[i]);
        const char *slash = strrchr(path, '/');
        const char *name = slash != NULL ? slash + 1 : path;
        char *original = strdup(path);
        const size_t length = strlen(original);
        char *dot = NULL;
        // Strips two suffixes to find the original: "a.txt.6.gz" becomes "a.txt.6", then "a.txt".
        // The length test keeps the index from going below zero, and a name without a second dot
        // leaves dot NULL and is reported as unreadable.
        if (length > 3 && strcmp(original + length - 3, ".gz") == 0) {
            original[length - 3] = '\0';
            dot = strrchr(original, '.');
        }
        Bytes input = {NULL, 0}, plain = {NULL, 0};
        if (dot == NULL || (*dot = '\0', !readWholeFile(original, &plain)) || !readWholeFile(path, &input)) {
            fprintf(stderr, "%s: cannot read it or its original\n", path);
            allGood = 0;
            continue;
        }
        const uint32_t plainCrc = crcOf(plain.data, plain.size);
        int verified[ENGINES];
        size_t peaks[ENGINES];
        double once[ENGINES];
        for (int e = 0; e < ENGINES; ++e) {
            verified[e] = verify(&ALL_ENGINES[e], &input, &plain, plainCrc, outputs[e], name, &peaks[e], &once[e]);
            allGood = allGood && verified[e];
        }
        // Enough decodes back to back that one measurement spans minSeconds for the faster engine.
        const double fastest = once[0] < once[1] ? once[0] : once[1];
        // With a fastest decode of 0.01 s and a minimum of 0.25 s this gives 25 decodes. A decode
        // that already takes long enough, or one measured as zero, gives 1.
        const int repeat = fastest > 0 && fastest < minSeconds ? (int)ceil(minSeconds / fastest) : 1;
        int timedRounds = 0;
        const int rounds = verifyOnly ? 0 : warmups + runs;
        // A failed timed run clears its verified flag; the current round still finishes, but no
        // further one starts.
        for (int round = 0; round < rounds && verified[0] && verified[1]; ++round) {
            double total[ENGINES] = {0, 0};
            for (int e = 0; e < ENGINES; ++e) {
                for (int k = 0; k < repeat; ++k) {
                    double t = 0;
                    if (!runOnce(&ALL_ENGINES[e], &input, plain.size, outputs[e], &t)) {
                        fprintf(stderr, "%s %s: a timed run failed\n", ALL_ENGINES[e].name, name);
                        verified[e] = 0;
                        allGood = 0;
                    }
                    total[e] += t;
                }
            }
            // Warm-up rounds are run but not stored. With 1 warm-up and 5 runs, rounds 1 to 5 fill
            // slots 0 to 4, so the index stays below runs and within the arrays.
            if (round >= warmups) {
                for (int e = 0; e < ENGINES; ++e) {
                    seconds[e][timedRounds] = total[e] / repeat;
                }
                ++timedRounds;
            }
        }
        double ratios[MAX_ROUNDS];
        for (int r = 0; r < timedRounds; ++r) {
            // zlib's time over qxungz's, within one round: 0.06 s against 0.04 s gives 1.5, and
            // values above 1 mean qxungz was faster.
            ratios[r] = seconds[1][r] / seconds[0][r];
        }
        const double ratio = medianOf(ratios, timedRounds);
        printf("\n%s: %zu -> %zu bytes, %d decodes per engine per round\n", name, input.size, plain.size, repeat);
        for (int e = 0; e < ENGINES; ++e) {
            double sorted[MAX_ROUNDS];
            // Sorting a copy leaves the stored times in round order.
            memcpy(sorted, seconds[e], sizeof(double) * (size_t)timedRounds);
            const double median = medianOf(sorted, timedRounds);
            // Decoded bytes per second in units of a million: 10,000,000 bytes in 0.05 s is 200
            // MB/s.
            const double speed = median > 0 ? plain.size / median / 1e6 : 0;
            const double shown = timedRounds > 0 ? (e == 0 ? 1.0 : ratio) : 0;
            printf("  %-10s %s", ALL_ENGINES[e].name, verified[e] ? "verified" : "FAILED  ");
            if (timedRounds > 0) {
                printf(" %9.1f MB/s  ours/this %5.2fx", speed, shown);
            }
            printf("  peak heap %9.1f KiB\n", peaks[e] / 1024.0);
            if (csv != NULL) {
                // With no timed rounds the row is still written, with zero times, speed and ratio
                // but real verification and heap figures.
                fprintf(csv, "%s,%s,%zu,%zu,%d,%d,%.6f,%.6f,%.6f,%.2f,%.4f,%zu\n", name, ALL_ENGINES[e].name,
                        input.size, plain.size, verified[e], timedRounds, median, timedRounds > 0 ? sorted[0] : 0.0,
                        timedRounds > 0 ? sorted[timedRounds - 1] : 0.0, speed, shown, peaks[e]);
            }
        }
        if (timedRounds > 0 && ratio > 0) {
            // Summing logarithms gives a geometric mean, in which ratios of 2 and 0.5 cancel to 1,
            // where an arithmetic mean would give 1.25. The test above keeps log away from zero.
            logRatio += log(ratio);
            ++ratioCount;
        }
        free(input.data);
        free(plain.data);
        free(original);
        free(path);
    }
    if (ratioCount > 0) {
        printf("\ngeometric mean of ours/this over %d files:  zlib %.2fx\n", ratioCount, exp(logRatio / ratioCount));
    }
    if (csv != NULL) {
        // Buffered rows may reach the disk only at the close, so a failure here also makes the
        // exit status nonzero.
        allGood = fclose(csv) == 0 && allGood;
    }
    printf("%s\n", allGood ? "all outputs verified" : "SOME OUTPUTS FAILED");
    FreeLibrary(module);
    return allGood ? 0 : 1;
}
