/* SPDX-License-Identifier: MIT */
#include "abiHost.h"
#include "support/referenceCrc32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sixteen pointer-sized slots, of which the library reads slots 8, 9 and 13: offsets 32, 36 and 52
   in 32-bit code, 64, 72 and 104 in 64-bit code. */
enum {
    /* sizeof(void *) makes the layout follow the pointer width of the build: the record is 64
       bytes in 32-bit code and 128 in 64-bit code. */
    RECORD_SIZE = 16 * sizeof(void *),
    BEGIN_OFFSET = 8 * sizeof(void *),
    READ_OFFSET = 9 * sizeof(void *),
    FINISH_OFFSET = 13 * sizeof(void *),
    INPUT_CAPACITY = 32768,
    /* The result codes are written out as numbers, so a renumbering in the library makes the cases
       fail instead of passing unnoticed. */
    RESULT_OK = 0,
    RESULT_OUTPUT = 1,
    RESULT_RESOURCE = 2,
    RESULT_DATA = 3
};

/* The path is relative and shared by the cases, so runs that overlap in time need separate working
   directories. */
static const char *const OUTPUT_PATH = "abi-output.bin";

/* Counts failed checks for the whole process and is never reset. A caller that wants the failures
   of one stretch compares the value before and after, as caseCorruptMember does. */
static int failures;

/* A failed check is counted and reported, but execution goes on. Code after a check must therefore
   still guard itself against the condition that failed, such as a null pointer. */
void hostCheck(int ok, const char *file, int line, const char *text) {
    if (!ok) {
        ++failures;
        fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
    }
}

int hostFailures(void) { return failures; }

/* The convention belongs to the callback types too: in 32-bit code each callback removes its own
   arguments, 4 bytes for begin and finish and 12 for read. */
typedef int32_t(HOST_STDCALL *BeginFunction)(void *record);
typedef int32_t(HOST_STDCALL *ReadFunction)(void *record, uint8_t *buffer, uint32_t size);
typedef void(HOST_STDCALL *FinishFunction)(void *record);

/* What the host keeps about one call; the record's first bytes point at it. */
typedef struct HostSource {
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
    int32_t beginResult;
    unsigned beginCalls;
    unsigned readCalls;
    unsigned finishCalls;
    unsigned misuse; /* callbacks called out of order, with a foreign record or a bad size */
    /* The address handed to the library, which each callback compares with the one it receives. */
    void *record;
} HostSource;

static HostSource *sourceOf(void *record) {
    HostSource *source;
    /* Copied bytewise because the record is a plain byte array, which need not be aligned for a
       pointer. */
    memcpy(&source, record, sizeof source);
    return source;
}

static int32_t HOST_STDCALL hostBegin(void *record) {
    HostSource *source = sourceOf(record);
    /* The whole condition adds at most one per call. The callback carries on after misuse, and
       invoke checks the total once the library has returned. */
    source->misuse += record != source->record || source->beginCalls != 0;
    ++source->beginCalls;
    return source->beginResult;
}

/* Short, odd-sized reads so that a fill takes many calls and some land mid-block. */
static const uint32_t CHUNKS[] = {1, 7, 32768, 3, 4093, 2, 65535, 511};

static int32_t HOST_STDCALL hostRead(void *record, uint8_t *buffer, uint32_t size) {
    HostSource *source = sourceOf(record);
    /* A read is in order only after exactly one begin and before any finish, and must ask for 1 to
       32768 bytes. */
    source->misuse += record != source->record || source->beginCalls != 1 || source->finishCalls != 0 || size == 0 ||
                      size > INPUT_CAPACITY;
    /* The chunk sizes repeat after eight calls. With a 32768-byte buffer the first three calls
       offer 1, 7 and 32768 bytes, and the seventh offer, 65535, is cut to the buffer size below. */
    uint32_t count = CHUNKS[source->readCalls % (sizeof CHUNKS / sizeof CHUNKS[0])];
    ++source->readCalls;
    if (count > size) {
        count = size;
    }
    /* position never passes size, so the unsigned subtraction cannot wrap. Once they are equal the
       count becomes 0, which is how the host reports the end of input. */
    if (count > source->size - source->position) {
        count = source->size - source->position;
    }
    memcpy(buffer, source->data + source->position, count);
    source->position += count;
    return (int32_t)count;
}

static void HOST_STDCALL hostFinish(void *record) {
    HostSource *source = sourceOf(record);
    source->misuse += record != source->record;
    ++source->finishCalls;
}

/* Host bytes around the three slots, a pointer to the host's state in the first slot. */
static void buildRecord(unsigned char *record, HostSource *source) {
    for (int i = 0; i < RECORD_SIZE; ++i) {
        /* Multiplying by an odd number modulo 256 keeps the bytes of a record of up to 128 bytes
           distinct, so a write of a neighbouring byte's value still shows in invoke's comparison.
           The first two are 0xA5 and 0xB8. */
        record[i] = (unsigned char)(0xA5 ^ (i * 29));
    }
    memcpy(record, &source, sizeof source);
    /* Assigning to typed pointers first lets the compiler check signature and calling convention,
       which the memcpy into raw bytes would not. */
    const BeginFunction begin = hostBegin;
    const ReadFunction read = hostRead;
    const FinishFunction finish = hostFinish;
    memcpy(record + BEGIN_OFFSET, &begin, sizeof begin);
    memcpy(record + READ_OFFSET, &read, sizeof read);
    memcpy(record + FINISH_OFFSET, &finish, sizeof finish);
    source->record = record;
}

#if defined(__i386__)
/* Whatever the callee may leave changed in the floating-point and vector registers. */
#if defined(__SSE__)
#define CALL_CLOBBERS_SSE , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#else
#define CALL_CLOBBERS_SSE
#endif

/* Calls entry with a stack pointer that this code controls and returns how far the stack pointer
   moved across the call: 0 when the callee removed its 16 bytes of arguments, -16 for a caller-pops
   function. */
__attribute__((noinline)) static int32_t callMeasured(UnGzEntry entry, void *record, const char *path,
                                                      uint32_t reserved1, uint32_t reserved2, int32_t *stackMoved) {
    /* The assembly reads this block by fixed offsets: the arguments at 0, 4, 8 and 12, the entry
       at 16. Changing the field order means changing those offsets. */
    struct {
        uint32_t arguments[4];
        UnGzEntry entry;
    } frame = {{(uint32_t)(uintptr_t)record, (uint32_t)(uintptr_t)path, reserved1, reserved2}, entry};
    void *framePointer = &frame;
    int32_t result;
    int32_t moved;
    /* The old stack pointer waits in edi and the aligned one in esi, both registers a callee must
       preserve, so the stack is restored whatever the callee popped. Four pushes make 16 bytes,
       which keeps the stack 16-byte aligned at the call. The frame is reached through ecx because
       esp moves; ecx is an in-out operand since the callee may change it. The memory clobber also
       makes the compiler store the frame beforehand, as only its address is an operand. */
    __asm__ volatile("movl %%esp, %%edi\n\t"
                     "andl $-16, %%esp\n\t"
                     "movl %%esp, %%esi\n\t"
                     "pushl 12(%%ecx)\n\t"
                     "pushl 8(%%ecx)\n\t"
                     "pushl 4(%%ecx)\n\t"
                     "pushl 0(%%ecx)\n\t"
                     "call *16(%%ecx)\n\t"
                     "movl %%esp, %%edx\n\t"
                     "subl %%esi, %%edx\n\t"
                     "movl %%edi, %%esp"
                     : "=a"(result), "=d"(moved), "+c"(framePointer)
                     :
                     : "esi", "edi", "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
                       "st(7)" CALL_CLOBBERS_SSE);
    *stackMoved = moved;
    return result;
}
#endif

static void putLittle16(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

static void putLittle32(uint8_t *at, uint32_t value) {
    putLittle16(at, value & 0xFFFFu);
    putLittle16(at + 2, value >> 16);
}

/* Text-mode poison: line ends, Ctrl-Z, and bytes that survive no character translation. */
static uint8_t *makePlainBytes(uint32_t size) {
    static const uint8_t PALETTE[] = {0x0A, 0x0D, 0x1A, 0x0D, 0x0A, 0x00, 0xFF, 0x1A};
    uint8_t *plain = malloc(size);
    /* A fixed seed gives the same bytes on each run, and the unsigned arithmetic wraps modulo
       2^32. */
    uint32_t state = 12345u;
    for (uint32_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        /* Four bits choose: 0 to 7 take a palette byte, 8 to 15 the top byte of the state. The
           first state is 0xD3DC167E, so pick is 12 and the first byte 0xD3. */
        const uint32_t pick = (state >> 16) & 15u;
        plain[i] = pick < 8 ? PALETTE[pick] : (uint8_t)(state >> 24);
    }
    if (size >= 2) {
        plain[size - 2] = 0x0D; /* a CR last, then Ctrl-Z: text mode would end the file early */
        plain[size - 1] = 0x1A;
    }
    return plain;
}

/* Stored blocks of these sizes, the empty one in the middle, the last one final. */
static const uint32_t BLOCK_SIZES[] = {65535, 0, 1, 31000, 4099};
enum { BLOCK_COUNT = sizeof BLOCK_SIZES / sizeof BLOCK_SIZES[0], HEADER_SIZE = 10 };

typedef struct Member {
    uint8_t *plain;
    uint32_t plainSize;
    uint8_t *bytes;
    uint32_t size;
    uint32_t firstBlockAt;
} Member;

static Member buildStoredMember(void) {
    Member member;
    member.plainSize = 0;
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        member.plainSize += BLOCK_SIZES[i];
    }
    member.plain = makePlainBytes(member.plainSize);
    /* Each stored block costs 5 bytes beyond its data and the trailer 8. The plain size is 100635,
       so the member takes 10 + 100635 + 25 + 8 = 100678 bytes. */
    member.bytes = malloc(HEADER_SIZE + member.plainSize + 5 * BLOCK_COUNT + 8);
    /* The flags byte is zero, so no optional fields follow and the first block starts at byte 10. */
    static const uint8_t HEADER[HEADER_SIZE] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B};
    memcpy(member.bytes, HEADER, HEADER_SIZE);
    uint32_t at = HEADER_SIZE;
    member.firstBlockAt = at;
    uint32_t taken = 0;
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        /* Bit 0 marks the final block and the next two bits, both zero, the stored type. Stored
           blocks end on a byte boundary, so each header starts in a fresh byte. */
        member.bytes[at] = i == BLOCK_COUNT - 1 ? 1 : 0;
        putLittle16(member.bytes + at + 1, BLOCK_SIZES[i]);
        /* The complement is masked to 16 bits: for length 31000, 0x7918, it is 0x86E7. */
        putLittle16(member.bytes + at + 3, ~BLOCK_SIZES[i] & 0xFFFFu);
        memcpy(member.bytes + at + 5, member.plain + taken, BLOCK_SIZES[i]);
        at += 5 + BLOCK_SIZES[i];
        taken += BLOCK_SIZES[i];
    }
    /* The trailer covers the plain bytes, not the compressed ones: first their CRC, then their
       count, both little-endian. */
    putLittle32(member.bytes + at, qxtestCrc32(member.plain, member.plainSize));
    putLittle32(member.bytes + at + 4, member.plainSize);
    member.size = at + 8;
    return member;
}

static void releaseMember(Member *member) {
    free(member->plain);
    free(member->bytes);
}

static int fileExists(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file != NULL) {
        fclose(file);
    }
    return file != NULL;
}

/* The whole file, read untranslated. */
static uint8_t *readWholeFile(const char *path, uint32_t *size) {
    FILE *file = fopen(path, "rb");
    *size = 0;
    /* NULL tells a file that could not be opened from an empty one, which gives a buffer and size
       0. */
    if (file == NULL) {
        return NULL;
    }
    uint32_t capacity = 1u << 16;
    uint8_t *bytes = malloc(capacity);
    size_t got;
    while ((got = fread(bytes + *size, 1, capacity - *size, file)) > 0) {
        *size += (uint32_t)got;
        /* Growing as soon as the buffer is full keeps the next fread from asking for 0 bytes,
           whose result of 0 would look like the end of the file. For 100635 bytes the capacity
           goes from 65536 to 131072. */
        if (*size == capacity) {
            capacity *= 2;
            bytes = realloc(bytes, capacity);
        }
    }
    fclose(file);
    return bytes;
}

typedef struct CallOutcome {
    int32_t result;
    /* Stays 0 where nothing is measured. */
    int32_t stackMoved;
    HostSource source;
} CallOutcome;

/* One call through the measuring trampoline, with the checks every call must pass. */
static CallOutcome invoke(UnGzEntry entry, const uint8_t *data, uint32_t size, int32_t beginResult) {
    CallOutcome outcome;
    /* Zeroing starts the position and the call counters at 0, on which the order checks in the
       callbacks depend. */
    memset(&outcome, 0, sizeof outcome);
    outcome.source.data = data;
    outcome.source.size = size;
    outcome.source.beginResult = beginResult;
    unsigned char record[RECORD_SIZE];
    unsigned char pristine[RECORD_SIZE];
    buildRecord(record, &outcome.source);
    /* Taken after buildRecord, so the copy includes the state pointer and the callbacks; any
       lasting change to the record by the library then shows. */
    memcpy(pristine, record, RECORD_SIZE);

#if defined(__i386__)
    /* The reserved arguments are deliberately non-zero here, while the second call in
       caseRoundTrip passes zeros; both must give the ordinary result. */
    outcome.result = callMeasured(entry, record, OUTPUT_PATH, 0xDEADBEEFu, 0x12345678u, &outcome.stackMoved);
    HOST_CHECK(outcome.stackMoved == 0);
#else
    /* One convention, in which the caller removes the arguments: nothing to measure. */
    outcome.result = entry(record, OUTPUT_PATH, 0xDEADBEEFu, 0x12345678u);
#endif
    HOST_CHECK(memcmp(record, pristine, RECORD_SIZE) == 0);
    /* Begin and finish must each run exactly once whatever the result, so these checks also hold
       for corrupt input, a refused output path and a begin that returns 0. */
    HOST_CHECK(outcome.source.beginCalls == 1);
    HOST_CHECK(outcome.source.finishCalls == 1);
    HOST_CHECK(outcome.source.misuse == 0);
    return outcome;
}

static void checkOutputIs(const uint8_t *expected, uint32_t expectedSize) {
    uint32_t size;
    uint8_t *actual = readWholeFile(OUTPUT_PATH, &size);
    HOST_CHECK(actual != NULL);
    HOST_CHECK(size == expectedSize);
    /* Repeats the two conditions because the checks above do not stop: memcmp must not run on a
       missing or shorter buffer. */
    HOST_CHECK(actual != NULL && size == expectedSize && memcmp(actual, expected, size) == 0);
    free(actual);
}

static void caseRoundTrip(UnGzEntry entry) {
    Member member = buildStoredMember();
    /* A leftover file would make the library refuse the path, as caseExistingOutput expects. */
    remove(OUTPUT_PATH);
    CallOutcome outcome = invoke(entry, member.bytes, member.size, 1);
    HOST_CHECK(outcome.result == RESULT_OK);
    /* The library must have taken all the input, including the 8-byte trailer. */
    HOST_CHECK(outcome.source.position == member.size);
    checkOutputIs(member.plain, member.plainSize);

    /* Once more through an ordinary call the compiler makes with the stdcall type. */
    remove(OUTPUT_PATH);
    HostSource source;
    memset(&source, 0, sizeof source);
    source.data = member.bytes;
    source.size = member.size;
    source.beginResult = 1;
    unsigned char record[RECORD_SIZE];
    buildRecord(record, &source);
    HOST_CHECK(entry(record, OUTPUT_PATH, 0, 0) == RESULT_OK);
    HOST_CHECK(source.finishCalls == 1);
    checkOutputIs(member.plain, member.plainSize);
    remove(OUTPUT_PATH);
    releaseMember(&member);
}

static void caseExistingOutput(UnGzEntry entry) {
    /* sizeof counts the terminating zero byte, which is written to the file and compared along
       with the text. */
    static const uint8_t HOST_FILE[] = "the host's own file\r\n\x1a\n";
    remove(OUTPUT_PATH);
    FILE *file = fopen(OUTPUT_PATH, "wb");
    HOST_CHECK(file != NULL);
    if (file == NULL) {
        return;
    }
    fwrite(HOST_FILE, 1, sizeof HOST_FILE, file);
    fclose(file);

    Member member = buildStoredMember();
    CallOutcome outcome = invoke(entry, member.bytes, member.size, 1);
    HOST_CHECK(outcome.result == RESULT_OUTPUT);
    /* A refusal must leave the earlier file unchanged, byte for byte. */
    checkOutputIs(HOST_FILE, sizeof HOST_FILE);
    remove(OUTPUT_PATH);
    releaseMember(&member);
}

typedef struct Corruption {
    const char *name;
    uint32_t offset; /* from the start, or from the end when fromEnd */
    int fromEnd;
    /* Zero means that no byte is changed and only the cut applies. */
    uint8_t flip; /* xor into that byte */
    uint32_t cut; /* bytes dropped from the end */
} Corruption;

/* Offsets refer to the member of buildStoredMember and must follow its layout. Offset 8 from the
   end is the first CRC byte and 1 the top byte of the length. Flipping 0x06 in the first block
   header sets both type bits, giving the reserved type 3. Cutting 20000 bytes leaves 80678, which
   ends inside the 31000-byte block. */
static const Corruption CORRUPTIONS[] = {
    {"crc", 8, 1, 0x01, 0},
    {"isize", 1, 1, 0x80, 0},
    {"nlen", HEADER_SIZE + 4, 0, 0x10, 0},
    {"reserved block type", HEADER_SIZE, 0, 0x06, 0},
    {"magic", 1, 0, 0xFF, 0},
    {"truncated in a block", 0, 0, 0, 20000},
    {"trailer cut short", 0, 0, 0, 3},
};

static void caseCorruptMember(UnGzEntry entry) {
    for (size_t i = 0; i < sizeof CORRUPTIONS / sizeof CORRUPTIONS[0]; ++i) {
        const Corruption *corruption = &CORRUPTIONS[i];
        /* Built afresh each round because the corruption is applied in place. */
        Member member = buildStoredMember();
        if (corruption->flip != 0) {
            /* Uses the full size, as the cut comes afterwards: the CRC case changes byte 100678 -
               8 = 100670. */
            const uint32_t at = corruption->fromEnd ? member.size - corruption->offset : corruption->offset;
            member.bytes[at] ^= corruption->flip;
        }
        member.size -= corruption->cut;
        remove(OUTPUT_PATH);
        const int before = failures;
        CallOutcome outcome = invoke(entry, member.bytes, member.size, 1);
        HOST_CHECK(outcome.result == RESULT_DATA);
        /* No partial output may remain, even when the fault lies in the trailer, behind all the
           data. */
        HOST_CHECK(!fileExists(OUTPUT_PATH));
        if (failures != before) {
            fprintf(stderr, "  in the corruption case '%s' (result %d)\n", corruption->name, (int)outcome.result);
        }
        remove(OUTPUT_PATH);
        releaseMember(&member);
    }
}

static void caseBeginFails(UnGzEntry entry) {
    Member member = buildStoredMember();
    remove(OUTPUT_PATH);
    CallOutcome outcome = invoke(entry, member.bytes, member.size, 0);
    HOST_CHECK(outcome.result == RESULT_RESOURCE);
    /* After a failed begin the source must not be read, though invoke still demands one finish. */
    HOST_CHECK(outcome.source.readCalls == 0);
    HOST_CHECK(!fileExists(OUTPUT_PATH));
    releaseMember(&member);
}

int runAbiCase(UnGzEntry entry, const char *name) {
    /* The names are what the loaders pass on from their command line; a new case needs a row here. */
    static const struct {
        const char *name;
        void (*run)(UnGzEntry entry);
    } CASES[] = {
        {"roundtrip", caseRoundTrip},
        {"existing", caseExistingOutput},
        {"corrupt", caseCorruptMember},
        {"beginfails", caseBeginFails},
    };
    for (size_t i = 0; i < sizeof CASES / sizeof CASES[0]; ++i) {
        if (strcmp(CASES[i].name, name) == 0) {
            CASES[i].run(entry);
            /* The total for the process, so checks that failed in the loader before this call
               count too. */
            return failures;
        }
    }
    fprintf(stderr, "unknown case '%s'\n", name);
    return -1;
}
