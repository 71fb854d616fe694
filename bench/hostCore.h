/* SPDX-License-Identifier: MIT */
/* What every host of the benchmark shares, on Linux and under Windows: files in memory and the
   source that reads them, output files, the clock, medians, the CRC that outputs are checked
   with, and the one CSV format that the reports read. */
#ifndef QXBENCH_HOST_CORE_H
#define QXBENCH_HOST_CORE_H

#include "qxungz.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The streaming peers use buffers of the library's size, and the 32 KiB-writes variant writes
   pieces of it. */
enum { HOST_CHUNK = 32768 };

typedef struct {
    uint8_t *data;
    size_t size;
} Bytes;

/* The whole file, in memory allocated here (free it); 0 when it cannot be read. */
int readWholeFile(const char *path, Bytes *out);

/* The host's record with a file in memory behind it; the library's pointer is also ours. */
typedef struct {
    InputSource source;
    const uint8_t *data;
    size_t size;
    size_t position;
} MemorySource;

void memorySourceInit(MemorySource *memory, const Bytes *input);
/* Hands out the next up to `room` bytes, as a host's stream would. */
size_t memoryTake(MemorySource *memory, uint8_t *to, size_t room);

/* Output files as the library makes its own: new, exclusive, written through the C run time's
   descriptors. Each returns 0 on failure. */
int outputCreate(const char *path);
int outputWriteAll(int fd, const uint8_t *data, size_t size);
int outputClose(int fd);
void outputRemove(const char *path);
/* The file's size, or -1. */
long long outputSize(const char *path);

/* A directory of this process's own in tmpDir, made here exclusively, so that hosts running at
   once on one tmpDir never share an output file (under wine process ids repeat from one prefix
   to the next). Allocated here; null with the reason on stderr. */
char *workDirCreate(const char *tmpDir);
/* Removes the directory, which must be empty. */
void workDirRemove(const char *dir);

/* A path given on the command line as the host's C run time takes it: under wine a Unix path
   names the same file through the Z: drive. Allocated here. */
char *hostPath(const char *path);

/* Seconds for timing one decode: the process's CPU time on Linux (the kernel's side of the
   writes included); under wine, whose thread clock moves in 10 ms steps, the performance
   counter. */
double hostSeconds(void);
int hostClockIsWall(void);

/* Sorts values. */
double medianOf(double *values, size_t count);
/* The median over rounds of theirs / ours: our speed over theirs, with the machine's drift
   cancelled within each round. */
double medianRoundRatio(const double *ours, const double *theirs, size_t rounds);

uint32_t crcOf(const uint8_t *data, size_t size);

/* One row per file and engine. */
typedef struct {
    const char *file;
    const char *engine;
    size_t compressedBytes;
    size_t decodedBytes;
    int verified;
    size_t runs;
    double medianSeconds;
    double leastSeconds;
    double mostSeconds;
    double megabytesPerSecond;
    double speedRatio; /* the reference engine's speed over this one's */
    size_t peakHeapBytes;
} CsvRow;

/* Opens the file and writes the header; null with the reason on stderr. */
FILE *csvOpen(const char *path);
void csvWrite(FILE *csv, const CsvRow *row);

#endif
