/* SPDX-License-Identifier: MIT */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include "hostCore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

int readWholeFile(const char *path, Bytes *out) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        /* Every failure leaves `out` untouched, so the caller may use or free it only after a
           result of 1. */
        return 0;
    }
    /* Read in growing steps: ftell is limited to 2 GiB on 32-bit builds. */
    size_t capacity = (size_t)1 << 20, size = 0, got;
    uint8_t *data = malloc(capacity);
    while (data != NULL && (got = fread(data + size, 1, capacity - size, file)) != 0) {
        size += got;
        /* Growing as soon as the buffer is full keeps `capacity - size` above zero. Otherwise
           fread would be asked for 0 bytes, return 0 and be taken for the end of the file. A file
           of exactly 1 MiB therefore grows to 2 MiB before the read that finds its end. */
        if (size == capacity) {
            capacity *= 2;
            uint8_t *grown = realloc(data, capacity);
            if (grown == NULL) {
                free(data);
            }
            /* After a failed realloc this stores null, which ends the loop and leads to the
               failure return below, where freeing null does nothing. */
            data = grown;
        }
    }
    /* The error flag belongs to the stream, so it has to be read before fclose. A zero from fread
       alone does not tell the end of the file from a read error. */
    const int failed = ferror(file);
    fclose(file);
    if (data == NULL || failed) {
        free(data);
        return 0;
    }
    out->data = data;
    out->size = size;
    return 1;
}

/* Rewinding here lets one MemorySource be decoded again without another memorySourceInit. */
static int32_t QXUNGZ_CALL memoryBegin(InputSource *source) {
    ((MemorySource *)source)->position = 0;
    return 1;
}

static int32_t QXUNGZ_CALL memoryRead(InputSource *source, uint8_t *buffer, uint32_t size) {
    return (int32_t)memoryTake((MemorySource *)source, buffer, size);
}

void memorySourceInit(MemorySource *memory, const Bytes *input) {
    /* Clearing the whole record sets `position` to 0 and leaves the callbacks not assigned below
       null. The input's bytes are not copied, so they must outlive the source. */
    memset(memory, 0, sizeof *memory);
    memory->source.begin = memoryBegin;
    memory->source.read = memoryRead;
    memory->data = input->data;
    memory->size = input->size;
}

size_t memoryTake(MemorySource *memory, uint8_t *to, size_t room) {
    const size_t left = memory->size - memory->position;
    /* At the end `left` is 0, so the count is 0 and nothing moves. With 10 bytes left and room for
       32, the call hands out 10. */
    const size_t count = room < left ? room : left;
    memcpy(to, memory->data + memory->position, count);
    memory->position += count;
    return count;
}

int outputCreate(const char *path) {
#ifdef _WIN32
    /* Without _O_BINARY the Windows run time would turn each newline byte into two and spoil the
       decoded output. */
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
}

/* A single write may take only part of the data, so the loop advances by what was accepted until
   nothing is left. Size 0 succeeds without a write. */
int outputWriteAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
#ifdef _WIN32
        /* _write takes an unsigned count and returns an int, so a piece is held to 1 GiB, which
           both can carry. */
        const int written = _write(fd, data, size < (1u << 30) ? (unsigned)size : (1u << 30));
#else
        const ssize_t written = write(fd, data, size);
#endif
        if (written < 0 && errno == EINTR) {
            continue;
        }
        /* A write that accepts nothing counts as a failure, since repeating it could loop for
           ever. */
        if (written <= 0) {
            return 0;
        }
        data += written;
        size -= (size_t)written;
    }
    return 1;
}

int outputClose(int fd) {
#ifdef _WIN32
    return _close(fd) == 0;
#else
    return close(fd) == 0;
#endif
}

void outputRemove(const char *path) { remove(path); }

long long outputSize(const char *path) {
#ifdef _WIN32
    struct _stati64 info;
    return _stati64(path, &info) == 0 ? (long long)info.st_size : -1;
#else
    struct stat info;
    return stat(path, &info) == 0 ? (long long)info.st_size : -1;
#endif
}

static unsigned long hostProcessId(void) {
#ifdef _WIN32
    return (unsigned long)GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

char *workDirCreate(const char *tmpDir) {
    /* The 64 spare bytes hold the fixed text, a process id of up to 20 digits, an attempt of up to
       3 digits and the terminator. */
    const size_t room = strlen(tmpDir) + 64;
    char *dir = malloc(room);
    for (unsigned attempt = 0; dir != NULL && attempt < 1000; ++attempt) {
        snprintf(dir, room, "%s/qxbench-%lu-%u", tmpDir, hostProcessId(), attempt);
#ifdef _WIN32
        const int made = _mkdir(dir) == 0;
#else
        const int made = mkdir(dir, 0700) == 0;
#endif
        if (made) {
            return dir;
        }
        /* Only a name already taken is worth another number: after `qxbench-4711-0` comes
           `qxbench-4711-1`. Any other error, such as a missing tmpDir, would repeat for each
           attempt. */
        if (errno != EEXIST) {
            break;
        }
    }
    if (dir != NULL) {
        perror(dir);
    }
    free(dir);
    return NULL;
}

void workDirRemove(const char *dir) {
#ifdef _WIN32
    _rmdir(dir);
#else
    rmdir(dir);
#endif
}

char *hostPath(const char *path) {
    const size_t length = strlen(path);
    /* Three extra bytes cover the terminator and the two characters of the drive prefix: `/tmp/a`
       becomes `Z:/tmp/a`. */
    char *out = malloc(length + 3);
    if (out == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
#ifdef _WIN32
    if (path[0] == '/') {
        memcpy(out, "Z:", 2);
        memcpy(out + 2, path, length + 1);
        return out;
    }
#endif
    memcpy(out, path, length + 1);
    return out;
}

double hostSeconds(void) {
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

int hostClockIsWall(void) {
#ifdef _WIN32
    return 1;
#else
    return 0;
#endif
}

static int compareDoubles(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    /* The two comparisons give -1, 0 or 1. Returning the difference as an int would make 0.2 and
       0.9 equal. */
    return (x > y) - (x < y);
}

double medianOf(double *values, size_t count) {
    /* Returning before `values` is touched also covers the null array that medianRoundRatio passes
       when its allocation failed. */
    if (count == 0) {
        return 0;
    }
    qsort(values, count, sizeof *values, compareDoubles);
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

double medianRoundRatio(const double *ours, const double *theirs, size_t rounds) {
    /* The extra element keeps the request above zero bytes when there are no rounds. */
    double *ratios = malloc((rounds + 1) * sizeof *ratios);
    size_t count = 0;
    for (size_t r = 0; ratios != NULL && r < rounds; ++r) {
        /* A round without a positive time on both sides is left out, which also keeps the division
           away from zero. */
        if (ours[r] > 0 && theirs[r] > 0) {
            ratios[count++] = theirs[r] / ours[r];
        }
    }
    const double ratio = medianOf(ratios, count);
    free(ratios);
    return ratio;
}

uint32_t crcOf(const uint8_t *data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        /* zlib takes the length as a uInt, which may be narrower than size_t, so large inputs go
           through in steps of 1 GiB with the CRC carried along. */
        const uInt step = size < (1u << 30) ? (uInt)size : (1u << 30);
        crc = crc32(crc, data, step);
        data += step;
        size -= step;
    }
    return (uint32_t)crc;
}

FILE *csvOpen(const char *path) {
    FILE *csv = fopen(path, "w");
    if (csv == NULL) {
        perror(path);
        return NULL;
    }
    /* The column order here must stay that of the values in csvWrite. */
    fprintf(csv, "file,engine,compressed_bytes,decoded_bytes,verified,runs,median_s,min_s,max_s,mb_per_s,"
                 "qxungz_speed_ratio,peak_heap_bytes\n");
    return csv;
}

void csvWrite(FILE *csv, const CsvRow *row) {
    /* Sizes through unsigned long long: MinGW's C run time has no %zu. */
    fprintf(csv, "%s,%s,%llu,%llu,%d,%llu,%.6f,%.6f,%.6f,%.2f,%.4f,%llu\n", row->file, row->engine,
            (unsigned long long)row->compressedBytes, (unsigned long long)row->decodedBytes, row->verified,
            (unsigned long long)row->runs, row->medianSeconds, row->leastSeconds, row->mostSeconds,
            row->megabytesPerSecond, row->speedRatio, (unsigned long long)row->peakHeapBytes);
}
