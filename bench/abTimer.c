/* SPDX-License-Identifier: MIT */
/* Two builds of the library timed against each other: both loaded into one process (by ordinal
   10 under Windows, as a host does) and called in turn on the same files, the order reversed
   every round; finer than comparing two benchmark runs, which move by a few percent from run to
   run on a shared machine. The ratios are B's speed over A's; the CSV is the benchmark's. */
#include "benchOptions.h"
#include "engineQx.h"

#include <stdlib.h>
#include <string.h>

static void usage(void) {
    fprintf(stderr, "usage: abTimer [OPTIONS] LIBRARY_A LIBRARY_B FILE.TAG.gz...\n%s", RUN_OPTIONS_USAGE);
    exit(2);
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    RunOptions options = defaultRunOptions();
    options.runs = 9;
    int at = 1;
    while (at < argc && argv[at][0] == '-') {
        if (takeRunOption(argc, argv, &at, &options) != 1) {
            usage();
        }
    }
    if (argc - at < 3) {
        usage();
    }
    QxEngine engines[2];
    for (int k = 0; k < 2; ++k) {
        char *path = hostPath(argv[at + k]);
        const QxEntry entry = qxLoadEntry(path);
        if (entry == NULL) {
            return 1;
        }
        printf("%c = %s\n", 'A' + k, path);
        engines[k] = qxEngine(k == 0 ? "A" : "B", entry);
        free(path);
    }
    const Engine *const chosen[2] = {&engines[0].engine, &engines[1].engine};
    options.reference = 1;
    printf("abTimer (%d-bit): %d warm-up and %d timed rounds, %s\n", (int)(8 * sizeof(void *)), options.warmups,
           options.verifyOnly ? 0 : options.runs, hostClockIsWall() ? "wall time" : "CPU time");
    return runFiles(chosen, 2, argv + at + 2, (size_t)(argc - at - 2), &options) ? 0 : 1;
}
