/* SPDX-License-Identifier: MIT */
/* One run of the benchmark over files, shared by the benchmark's host and the A/B timer. Each
   engine's output of each file is checked (length and CRC-32 against the original beside it)
   before anything is timed, and every timed decode for its length. In every round each engine
   decodes the file, the order reversed from round to round; a ratio is the median of the
   per-round ratios, so that the drift of a shared machine cancels within each round. */
#ifndef QXBENCH_BENCH_RUN_H
#define QXBENCH_BENCH_RUN_H

#include "hostCore.h"

/* An engine may be the first member of a larger record of its own, which its functions reach
   through `self`. */
typedef struct Engine Engine;
struct Engine {
    const char *name;
    /* Decodes the file into a new file at outputPath: 1 on success. */
    int (*decode)(const Engine *self, const Bytes *input, const char *outputPath);
    /* May be null: readies what a host keeps from call to call for an output of that size,
       outside the timed decodes and the heap count. */
    void (*prepare)(const Engine *self, size_t decodedSize);
};

enum { MAX_ROUNDS = 1000 };

typedef struct {
    int warmups;
    int runs;
    /* Decodes back to back in one measurement, enough that it spans this for the fastest engine
       (0: one), for a clock that is coarse against a decode. */
    double minSeconds;
    int verifyOnly;
    const char *tmpDir;
    const char *csvPath; /* may be null */
    /* The engine whose speed the ratios give, over each of the others. */
    size_t reference;
} RunOptions;

/* FILE.TAG.gz, or a directory for its *.gz; each is checked against its original NAME beside it.
   Prints a table per file and the geometric means. 1 when every output verified. */
int runFiles(const Engine *const *engines, size_t engineCount, char *const *inputs, size_t inputCount,
             const RunOptions *options);

#endif
