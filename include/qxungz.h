/* SPDX-License-Identifier: MIT */
/* qxungz: decode one gzip member from a host-supplied source into a new file. */
#ifndef QXUNGZ_H
#define QXUNGZ_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention: standard-call on 32-bit x86, the platform default elsewhere. */
#if defined(__i386__) || defined(_M_IX86)
#if defined(_MSC_VER) || defined(__MINGW32__)
#define QXUNGZ_CALL __stdcall
#else
#define QXUNGZ_CALL __attribute__((stdcall))
#endif
#else
#define QXUNGZ_CALL
#endif

/* Export: the Windows DLL exports through its .def file; ELF builds hide everything else. */
#if defined(_WIN32)
#define QXUNGZ_EXPORT
#elif defined(__GNUC__)
#define QXUNGZ_EXPORT __attribute__((visibility("default")))
#else
#define QXUNGZ_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of qxUnGz. */
enum {
    QXUNGZ_OK = 0,             /* decoded; the output file holds exactly the decoded bytes */
    QXUNGZ_ERROR_OUTPUT = 1,   /* no memory for the call, output could not be created, or the last write failed */
    QXUNGZ_ERROR_RESOURCE = 2, /* no memory for buffers or tables, or the source's begin failed */
    QXUNGZ_ERROR_DATA = 3      /* not a gzip member, corrupt or truncated data, or a write failed mid-stream */
};

typedef struct InputSource InputSource;

/* Non-zero when the source can be read. */
typedef int32_t(QXUNGZ_CALL *InputBeginFunction)(InputSource *source);
/* Bytes placed at buffer (1..size), 0 at the end of the data, -1 on an error. */
typedef int32_t(QXUNGZ_CALL *InputReadFunction)(InputSource *source, uint8_t *buffer, uint32_t size);
/* Called once at the end of every call that got its memory; may be null. */
typedef void(QXUNGZ_CALL *InputFinishFunction)(InputSource *source);

/* The host's record: pointer-sized slots, of which the library only reads begin (slot 8),
   read (slot 9) and finish (slot 13). Every other slot is the host's; the library never
   writes to the record. A host may embed it at the start of a larger record of its own. */
struct InputSource {
    void *hostSlots[8];
    InputBeginFunction begin;
    InputReadFunction read;
    void *moreHostSlots[3];
    InputFinishFunction finish;
};

/* Decodes the first gzip member read from source into a new file at outputPath (created
   exclusively, owner read/write). reserved1 and reserved2 are ignored. Returns QXUNGZ_*.
   Calls must not overlap: the library keeps one CRC register for the whole process. */
QXUNGZ_EXPORT int32_t QXUNGZ_CALL qxUnGz(InputSource *source, const char *outputPath, uint32_t reserved1,
                                         uint32_t reserved2);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define QXUNGZ_STATIC_ASSERT static_assert
#else
#define QXUNGZ_STATIC_ASSERT _Static_assert
#endif
QXUNGZ_STATIC_ASSERT(offsetof(InputSource, begin) == 8 * sizeof(void *), "begin is slot 8");
QXUNGZ_STATIC_ASSERT(offsetof(InputSource, read) == 9 * sizeof(void *), "read is slot 9");
QXUNGZ_STATIC_ASSERT(offsetof(InputSource, finish) == 13 * sizeof(void *), "finish is slot 13");
#if UINTPTR_MAX == 0xFFFFFFFFu
QXUNGZ_STATIC_ASSERT(offsetof(InputSource, begin) == 32 && offsetof(InputSource, read) == 36 &&
                         offsetof(InputSource, finish) == 52,
                     "32-bit slot offsets");
#else
QXUNGZ_STATIC_ASSERT(offsetof(InputSource, begin) == 64 && offsetof(InputSource, read) == 72 &&
                         offsetof(InputSource, finish) == 104,
                     "64-bit slot offsets");
#endif

#endif
