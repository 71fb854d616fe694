/* SPDX-License-Identifier: MIT */
/* Decoding speed and heap of qxUnGz against the peers of this system, on gzip files read from
   memory and decoded to new files on a tmpfs, so that the numbers compare decoders, not disks.
   qxUnGz is the library the host is linked with on Linux, or the one --library names, loaded at
   run time as a host does (under Windows always, and there by ordinal 10). */
#include "benchOptions.h"
#include "engineQx.h"
#include "peerEngines.h"

#include <stdlib.h>
#include <string.h>

static void usage(void) {
    fprintf(stderr,
            "usage: qxbench [OPTIONS] [--engines a,b,...] [--library PATH] (FILE.TAG.gz | DIR)...\n"
            "  each NAME.TAG.gz is checked against the original NAME beside it; a DIR stands for its *.gz\n"
            "%s  --engines: qxungz, zlib; on Linux libdeflate, libdeflate-reused, libdeflate-32k, and isal where\n"
            "  built (default: all of this build)\n",
            RUN_OPTIONS_USAGE);
    exit(2);
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    RunOptions options = defaultRunOptions();
    const char *engineList = NULL;
    char *library = NULL;
    int at = 1;
    while (at < argc && argv[at][0] == '-') {
        const int taken = takeRunOption(argc, argv, &at, &options);
        if (taken == 0 && strcmp(argv[at], "--engines") == 0 && at + 1 < argc) {
            engineList = argv[at + 1];
            at += 2;
        } else if (taken == 0 && strcmp(argv[at], "--library") == 0 && at + 1 < argc) {
            library = hostPath(argv[at + 1]);
            at += 2;
        } else if (taken != 1) {
            usage();
        }
    }
#ifdef _WIN32
    if (library == NULL) {
        fprintf(stderr, "qxbench: --library names the DLL under test\n");
        usage();
    }
    const QxEntry linked = NULL;
#else
    const QxEntry linked = qxUnGz;
#endif
    const QxEntry entry = library != NULL ? qxLoadEntry(library) : linked;
    if (entry == NULL) {
        return 1;
    }
    const QxEngine qx = qxEngine("qxungz", entry);
    const Engine *const available[] = {&qx.engine,
                                       &zlibEngine,
#ifndef _WIN32
                                       &libdeflateEngine,
                                       &libdeflateReusedEngine,
                                       &libdeflateReused32kEngine,
#endif
#ifdef QXBENCH_HAVE_ISAL
                                       &isalEngine
#endif
    };
    const size_t availableCount = sizeof available / sizeof available[0];
    const Engine *chosen[sizeof available / sizeof available[0]];
    size_t chosenCount = 0;
    if (engineList == NULL) {
        memcpy(chosen, available, sizeof available);
        chosenCount = availableCount;
    }
    for (const char *name = engineList; name != NULL && chosenCount < availableCount;) {
        const char *comma = strchr(name, ',');
        const size_t length = comma != NULL ? (size_t)(comma - name) : strlen(name);
        const Engine *found = NULL;
        for (size_t e = 0; e < availableCount; ++e) {
            if (strlen(available[e]->name) == length && strncmp(available[e]->name, name, length) == 0) {
                found = available[e];
            }
        }
        if (found == NULL) {
            fprintf(stderr, "unknown engine '%.*s'; this build has:", (int)length, name);
            for (size_t e = 0; e < availableCount; ++e) {
                fprintf(stderr, " %s", available[e]->name);
            }
            fprintf(stderr, "\n");
            return 2;
        }
        chosen[chosenCount++] = found;
        name = comma != NULL ? comma + 1 : NULL;
    }
    if (at >= argc || chosenCount == 0) {
        usage();
    }
    printf("qxbench (%d-bit, qxUnGz %s): zlib %s", (int)(8 * sizeof(void *)), library != NULL ? library : "linked",
           zlibEngineVersion());
#ifndef _WIN32
    printf(", libdeflate %s", libdeflateEngineVersion());
#endif
#ifdef QXBENCH_HAVE_ISAL
    printf(", isa-l");
#endif
    printf("; %d warm-up and %d timed rounds, %s\n", options.warmups, options.verifyOnly ? 0 : options.runs,
           hostClockIsWall() ? "wall time" : "CPU time");
    /* Ratios are qxUnGz's speed over each engine's when it was chosen, else the first one's. */
    options.reference = 0;
    for (size_t e = 0; e < chosenCount; ++e) {
        if (chosen[e] == &qx.engine) {
            options.reference = e;
        }
    }
    return runFiles(chosen, chosenCount, argv + at, (size_t)(argc - at), &options) ? 0 : 1;
}
