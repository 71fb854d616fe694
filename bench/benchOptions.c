/* SPDX-License-Identifier: MIT */
#include "benchOptions.h"

#include <stdlib.h>
#include <string.h>

/* Fills a RunOptions from command-line words. A caller starts from defaultRunOptions and calls
   takeRunOption at each option, going on while it returns 1 and letting later values replace
   earlier ones. Numbers must parse to the end of their text and lie in range, and directory and
   file names pass through hostPath before they are stored. */
const char RUN_OPTIONS_USAGE[] =
    "  --runs N (5), --warmups N (1), --min-seconds S (0; 0.25 under Windows), --tmp DIR (/dev/shm),\n"
    "  --csv FILE, --verify-only (check every output, time nothing)\n";

RunOptions defaultRunOptions(void) {
    RunOptions options;
    memset(&options, 0, sizeof options);
    options.warmups = 1;
    options.runs = 5;
    options.minSeconds = hostClockIsWall() ? 0.25 : 0;
    options.tmpDir = hostPath("/dev/shm");
    return options;
}

static int parseCount(const char *text, int least, int *value) {
    char *end = NULL;
    const long parsed = strtol(text, &end, 10);
    /* The cap of MAX_ROUNDS / 2 is 500, so warm-ups and runs together stay within 1000. Empty text
       fails on end == text, and "5x" on the leftover x. */
    if (end == text || *end != '\0' || parsed < least || parsed > MAX_ROUNDS / 2) {
        return 0;
    }
    *value = (int)parsed;
    return 1;
}

int takeRunOption(int argc, char **argv, int *at, RunOptions *options) {
    const char *name = argv[*at];
    if (strcmp(name, "--verify-only") == 0) {
        options->verifyOnly = 1;
        ++*at;
        return 1;
    }
    const int known = strcmp(name, "--runs") == 0 || strcmp(name, "--warmups") == 0 ||
                      strcmp(name, "--min-seconds") == 0 || strcmp(name, "--tmp") == 0 || strcmp(name, "--csv") == 0;
    if (!known) {
        return 0;
    }
    if (*at + 1 >= argc) {
        return -1;
    }
    const char *value = argv[*at + 1];
    *at += 2;
    if (strcmp(name, "--runs") == 0) {
        return parseCount(value, 1, &options->runs) ? 1 : -1;
    }
    if (strcmp(name, "--warmups") == 0) {
        return parseCount(value, 0, &options->warmups) ? 1 : -1;
    }
    if (strcmp(name, "--min-seconds") == 0) {
        char *end = NULL;
        options->minSeconds = strtod(value, &end);
        /* A nan is refused too, because its comparison with 0 is false. */
        return end != value && *end == '\0' && options->minSeconds >= 0 && options->minSeconds <= 60 ? 1 : -1;
    }
    if (strcmp(name, "--tmp") == 0) {
        options->tmpDir = hostPath(value);
    } else {
        options->csvPath = hostPath(value);
    }
    return 1;
}
