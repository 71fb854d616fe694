/* SPDX-License-Identifier: MIT */
#include "benchRun.h"
#include "heapCounter.h"

#include <dirent.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* The host's own allocations: a benchmark without the memory for its bookkeeping stops. */
static void *need(void *block) {
    if (block == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    return block;
}

/* One input file, as loadCase fills it. The expected size and CRC come from the original beside
   it, not from the gzip trailer. The name points into path, so that string must outlive the
   record; only the compressed bytes are owned here. */
typedef struct {
    const char *path;
    const char *name;
    Bytes compressed;
    size_t decodedSize;
    uint32_t decodedCrc;
} Case;

/* One engine's figures for the current file. runFiles keeps one per engine and reuses it for the
   next file, so each pass must overwrite what report reads. */
typedef struct {
    int verified;
    size_t peakHeap;
    double once;                /* the verifying decode's time */
    double seconds[MAX_ROUNDS]; /* per decode in each timed round; 0 where the engine did not run */
} Result;

/* NAME.TAG.gz -> NAME, or 0 when the name has no tag. */
static int originalOf(const char *gzPath, char *original, size_t room) {
    const size_t length = strlen(gzPath);
    /* At least one character must precede ".gz", and the shortened name must leave room for its
       terminating null. */
    if (length < 4 || strcmp(gzPath + length - 3, ".gz") != 0 || length - 3 >= room) {
        return 0;
    }
    memcpy(original, gzPath, length - 3);
    original[length - 3] = '\0';
    char *dot = strrchr(original, '.');
    const char *slash = strrchr(original, '/');
    /* A dot before the last slash belongs to a directory. "data/a.txt.x9.gz" becomes
       "data/a.txt.x9" and then "data/a.txt", whereas "a.d/b.gz" leaves "a.d/b", which has no tag
       and is refused. */
    if (dot == NULL || (slash != NULL && dot < slash)) {
        return 0;
    }
    *dot = '\0';
    return 1;
}

static int loadCase(const char *path, Case *c) {
    /* Clearing first lets the caller pass the record to freeCase even when loading fails, since
       the compressed pointer is then null. */
    memset(c, 0, sizeof *c);
    c->path = path;
    const char *slash = strrchr(c->path, '/');
    c->name = slash != NULL ? slash + 1 : c->path;
    char original[4096];
    Bytes plain = {NULL, 0};
    if (!originalOf(c->path, original, sizeof original)) {
        fprintf(stderr, "%s: not a NAME.TAG.gz file\n", c->path);
        return 0;
    }
    if (!readWholeFile(original, &plain)) {
        fprintf(stderr, "%s: cannot read its original %s\n", c->path, original);
        return 0;
    }
    c->decodedSize = plain.size;
    c->decodedCrc = crcOf(plain.data, plain.size);
    /* The size and CRC are enough to check outputs, so the original need not stay in memory during
       the decodes. */
    free(plain.data);
    if (!readWholeFile(c->path, &c->compressed)) {
        fprintf(stderr, "%s: cannot read\n", c->path);
        return 0;
    }
    return 1;
}

static void freeCase(Case *c) { free(c->compressed.data); }

/* Decodes once with the heap counter on and compares the whole output by size and CRC. The time
   and peak are stored even on failure; the time later helps timeRounds to choose its repeat count. */
static int verify(const Engine *engine, const Case *c, const char *outputPath, Result *result) {
    outputRemove(outputPath);
    heapCounterStart();
    const double start = hostSeconds();
    const int ok = engine->decode(engine, &c->compressed, outputPath);
    result->once = hostSeconds() - start;
    result->peakHeap = heapCounterStop();
    /* Reading the output back starts after the counter has stopped, so that this buffer does not
       enter the engine's peak. */
    Bytes decoded = {NULL, 0};
    const int read = ok && readWholeFile(outputPath, &decoded);
    outputRemove(outputPath);
    int good = ok && read;
    if (!good) {
        fprintf(stderr, "%s %s: decoding failed\n", engine->name, c->name);
    } else if (decoded.size != c->decodedSize || crcOf(decoded.data, decoded.size) != c->decodedCrc) {
        fprintf(stderr, "%s %s: output differs (%llu bytes; want %llu bytes and CRC %08lx)\n", engine->name, c->name,
                (unsigned long long)decoded.size, (unsigned long long)c->decodedSize, (unsigned long)c->decodedCrc);
        good = 0;
    }
    free(decoded.data);
    return good;
}

/* One decode, timed; the output is checked for its size and removed outside the timed span. */
static int runOnce(const Engine *engine, const Case *c, const char *outputPath, double *seconds) {
    outputRemove(outputPath);
    const double start = hostSeconds();
    const int ok = engine->decode(engine, &c->compressed, outputPath);
    *seconds = hostSeconds() - start;
    /* Only the length is compared here, which avoids reading the file back after every timed
       decode; verify has already checked the content once. */
    const int sized = outputSize(outputPath) == (long long)c->decodedSize;
    outputRemove(outputPath);
    return ok && sized;
}

static int timeRounds(const Engine *const *engines, size_t count, const Case *c, char **outputs,
                      const RunOptions *options, Result *results) {
    /* Zero means that no verified engine has been seen yet. Failed engines are passed over, since
       a decode that gave up early would look fast and inflate the repeat count. */
    double fastest = 0;
    for (size_t e = 0; e < count; ++e) {
        if (results[e].verified && (fastest == 0 || results[e].once < fastest)) {
            fastest = results[e].once;
        }
    }
    int repeat = 1;
    if (options->minSeconds > 0 && fastest > 0 && fastest < options->minSeconds) {
        /* Rounds up so that the fastest engine still fills the span: 0.25 s at 0.04 s per decode
           is 6.25, hence 7 decodes. Every engine gets the same count. */
        repeat = (int)ceil(options->minSeconds / fastest);
    }
    int good = 1;
    for (int round = 0; round < options->warmups + options->runs; ++round) {
        for (size_t k = 0; k < count; ++k) {
            /* Even rounds go forwards and odd rounds backwards: with two engines the order is 0, 1
               and then 1, 0. */
            const size_t e = round % 2 == 0 ? k : count - 1 - k;
            double total = 0;
            for (int i = 0; i < repeat && results[e].verified; ++i) {
                double seconds = 0;
                if (!runOnce(engines[e], c, outputs[e], &seconds)) {
                    fprintf(stderr, "%s %s: a timed run failed\n", engines[e]->name, c->name);
                    /* Clearing the flag ends this loop and keeps the engine out of the remaining
                       rounds, while times from its earlier rounds stay. */
                    results[e].verified = 0;
                    good = 0;
                }
                total += seconds;
            }
            if (round >= options->warmups) {
                /* Warm-up rounds are run but not stored. Each timed round writes its slot, with 0
                   for an engine that is out, so no time from the previous file survives. */
                results[e].seconds[round - options->warmups] = results[e].verified ? total / repeat : 0;
            }
        }
    }
    return good;
}

/* Reports one file; adds each engine's ratio's logarithm to logRatios when all were timed. */
static void report(const Engine *const *engines, size_t count, const Case *c, Result *results,
                   const RunOptions *options, FILE *csv, double *logRatios, size_t *ratioCount) {
    const size_t runs = options->verifyOnly ? 0 : (size_t)options->runs;
    const size_t reference = options->reference;
    printf("\n%s: %llu -> %llu bytes\n", c->name, (unsigned long long)c->compressed.size,
           (unsigned long long)c->decodedSize);
    /* A file enters the geometric means only if the reference is verified and every engine has at
       least one time; otherwise the means would cover different files for different engines. */
    int allTimed = runs > 0 && results[reference].verified;
    double *ratios = need(calloc(count, sizeof *ratios));
    /* The extra element keeps the request above zero bytes when nothing was timed, because
       malloc(0) may return null and need would then stop the program. */
    double *sorted = need(malloc((runs + 1) * sizeof *sorted));
    for (size_t e = 0; e < count; ++e) {
        const Result *r = &results[e];
        size_t timed = 0;
        for (size_t k = 0; k < runs; ++k) {
            if (r->seconds[k] > 0) {
                /* Zeros mark rounds that the engine sat out, so they are dropped before the
                   median. The first and last elements serve below as the extremes, which depends
                   on the array being in ascending order after medianOf. */
                sorted[timed++] = r->seconds[k];
            }
        }
        allTimed = allTimed && timed > 0;
        const double median = medianOf(sorted, timed);
        /* Speed is counted in decoded bytes, in units of 10^6 per second: 50,000,000 bytes in 0.25
           s is 200 MB/s. */
        const double speed = median > 0 ? (double)c->decodedSize / median / 1e6 : 0;
        if (timed > 0 && results[reference].verified) {
            ratios[e] = e == reference ? 1.0 : medianRoundRatio(results[reference].seconds, r->seconds, runs);
        }
        printf("  %-18s %s", engines[e]->name, r->verified ? "verified" : "FAILED  ");
        if (timed > 0) {
            printf(" %9.1f MB/s  %s/this %5.2fx", speed, engines[reference]->name, ratios[e]);
        }
        printf("  peak heap %9.1f KiB\n", (double)r->peakHeap / 1024.0);
        if (csv != NULL) {
            const CsvRow row = {c->name,
                                engines[e]->name,
                                c->compressed.size,
                                c->decodedSize,
                                r->verified,
                                timed,
                                median,
                                timed > 0 ? sorted[0] : 0,
                                timed > 0 ? sorted[timed - 1] : 0,
                                speed,
                                ratios[e],
                                r->peakHeap};
            csvWrite(csv, &row);
        }
    }
    if (allTimed) {
        for (size_t e = 0; e < count; ++e) {
            /* Summing logarithms lets runFiles form the geometric mean: ratios 2 and 8 add up to
               ln 16, half of that is ln 4, and exp gives 4. */
            logRatios[e] += log(ratios[e]);
        }
        ++*ratioCount;
    }
    free(sorted);
    free(ratios);
}

static int compareNames(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

typedef struct {
    char **items;
    size_t count;
    size_t capacity;
} FileList;

/* Takes over the file string, which runFiles frees at the end. The capacity grows from 0 to 16,
   48, 112 and so on. */
static void pushFile(FileList *list, char *file) {
    if (list->count == list->capacity) {
        list->capacity = list->capacity * 2 + 16;
        list->items = need(realloc(list->items, list->capacity * sizeof *list->items));
    }
    list->items[list->count++] = file;
}

/* The arguments with each directory replaced by its *.gz files, in name order. */
static FileList expandInputs(char *const *inputs, size_t inputCount) {
    FileList list = {NULL, 0, 0};
    for (size_t i = 0; i < inputCount; ++i) {
        char *path = hostPath(inputs[i]);
        struct stat info;
        /* Anything that is not a directory, or cannot be opened as one, goes into the list as a
           file, so a bad path is reported by loadCase instead of vanishing. */
        DIR *dir = stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? opendir(path) : NULL;
        if (dir == NULL) {
            pushFile(&list, path);
            continue;
        }
        const size_t first = list.count;
        for (const struct dirent *entry; (entry = readdir(dir)) != NULL;) {
            const size_t length = strlen(entry->d_name);
            if (length > 3 && strcmp(entry->d_name + length - 3, ".gz") == 0) {
                /* The two extra bytes are for the slash and the terminating null. */
                char *file = need(malloc(strlen(path) + length + 2));
                sprintf(file, "%s/%s", path, entry->d_name);
                pushFile(&list, file);
            }
        }
        closedir(dir);
        free(path);
        /* Sorts only what this directory added, since readdir promises no order; the arguments
           themselves keep the order in which they were given. */
        qsort(list.items + first, list.count - first, sizeof *list.items, compareNames);
    }
    return list;
}

/* Runs verification, timing and report for each file in turn, and goes on after a failure so that
   the other files are still covered. options->reference must be below engineCount, as it indexes
   the engines and their results. */
int runFiles(const Engine *const *engines, size_t engineCount, char *const *inputs, size_t inputCount,
             const RunOptions *options) {
    char *work = workDirCreate(options->tmpDir);
    if (work == NULL) {
        return 0;
    }
    FILE *csv = NULL;
    if (options->csvPath != NULL && (csv = csvOpen(options->csvPath)) == NULL) {
        workDirRemove(work);
        free(work);
        return 0;
    }
    char **outputs = need(calloc(engineCount, sizeof *outputs));
    Result *results = need(calloc(engineCount, sizeof *results));
    double *logRatios = need(calloc(engineCount, sizeof *logRatios));
    for (size_t e = 0; e < engineCount; ++e) {
        /* The 32 spare bytes cover the slash, up to 20 digits, the dash and the null. The index
           keeps the paths distinct even if two engines share a name. */
        const size_t room = strlen(work) + strlen(engines[e]->name) + 32;
        outputs[e] = need(malloc(room));
        snprintf(outputs[e], room, "%s/%llu-%s", work, (unsigned long long)e, engines[e]->name);
    }
    const FileList files = expandInputs(inputs, inputCount);
    /* An empty list, such as from a directory without .gz files, counts as failure. */
    int allGood = files.count > 0;
    size_t ratioCount = 0;
    for (size_t f = 0; f < files.count; ++f) {
        Case c;
        if (!loadCase(files.items[f], &c)) {
            allGood = 0;
            freeCase(&c);
            continue;
        }
        for (size_t e = 0; e < engineCount; ++e) {
            if (engines[e]->prepare != NULL) {
                /* Must come before verify, because an engine may decode into the buffer that it
                   readies here. */
                engines[e]->prepare(engines[e], c.decodedSize);
            }
            results[e].verified = verify(engines[e], &c, outputs[e], &results[e]);
            allGood = allGood && results[e].verified;
        }
        if (!options->verifyOnly) {
            /* The call stands on the left of && so that an earlier failure does not skip the
               timing. */
            allGood = timeRounds(engines, engineCount, &c, outputs, options, results) && allGood;
        }
        report(engines, engineCount, &c, results, options, csv, logRatios, &ratioCount);
        freeCase(&c);
    }
    if (ratioCount > 0) {
        printf("\ngeometric mean of %s/this over %llu files:", engines[options->reference]->name,
               (unsigned long long)ratioCount);
        for (size_t e = 0; e < engineCount; ++e) {
            if (e != options->reference) {
                printf("  %s %.3fx", engines[e]->name, exp(logRatios[e] / (double)ratioCount));
            }
        }
        printf("\n");
    }
    if (csv != NULL) {
        /* Closing flushes buffered rows, so a write error may show only here and must fail the
           run. */
        allGood = fclose(csv) == 0 && allGood;
    }
    for (size_t f = 0; f < files.count; ++f) {
        free(files.items[f]);
    }
    free(files.items);
    for (size_t e = 0; e < engineCount; ++e) {
        /* The output files go first, so that the work directory is empty when it is removed. */
        outputRemove(outputs[e]);
        free(outputs[e]);
    }
    workDirRemove(work);
    free(work);
    free(outputs);
    free(results);
    free(logRatios);
    printf("%s\n", allGood ? "all outputs verified" : "SOME OUTPUTS FAILED");
    return allGood;
}
