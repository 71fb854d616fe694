/* SPDX-License-Identifier: MIT */
/* The options that the benchmark's host and the A/B timer share. */
#ifndef QXBENCH_BENCH_OPTIONS_H
#define QXBENCH_BENCH_OPTIONS_H

#include "benchRun.h"

/* Takes argv[*at] (and its value) when it is one of --runs N, --warmups N, --min-seconds S,
   --tmp DIR, --csv FILE, --verify-only: 1, and *at moves past it; 0 for anything else; -1 for a
   bad value. */
int takeRunOption(int argc, char **argv, int *at, RunOptions *options);

/* The defaults of this system: 1 warm-up and 5 timed rounds, files on /dev/shm; under wine
   0.25 s per measurement (its clock is the wall's). */
RunOptions defaultRunOptions(void);

/* The lines of the usage message that describe them. */
extern const char RUN_OPTIONS_USAGE[];

#endif
