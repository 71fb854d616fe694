/* SPDX-License-Identifier: MIT */
/* qxungz: decode one gzip member from a host-supplied source into a new file.
   Plain C, usable from C89 and C++98 on; the layout checks at the end need C11 or C++11. */
#ifndef QXUNGZ_H
#define QXUNGZ_H

/* The library's version; the build takes the project's version from these lines. */
#define QXUNGZ_VERSION_MAJOR 1
#define QXUNGZ_VERSION_MINOR 0
#define QXUNGZ_VERSION_PATCH 0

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

/* Export: the Windows DLL exports through its .def file; ELF builds hide everything else. Windows
   callers get no __declspec(dllimport): a call goes through the import library's one-jump thunk,
   which also lets the same header serve a static link. */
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

/* qxUnGz: decodes the first gzip member (RFC 1952) read from source into a new file at
   outputPath.

   Result:
     QXUNGZ_OK (0)             the member decoded and its trailer matched (CRC-32 and length, the
                               latter modulo 2^32); the file holds exactly the decoded bytes.
     QXUNGZ_ERROR_OUTPUT (1)   no memory for the call (no source function is called); the file
                               could not be created (e.g. something exists at outputPath); or the
                               write at the final flush failed.
     QXUNGZ_ERROR_RESOURCE (2) no memory for the buffers (begin is not called) or for a decoding
                               table; or begin returned 0.
     QXUNGZ_ERROR_DATA (3)     the header was refused (fewer than 8 bytes, wrong magic, method not
                               8, flag FHCRC or a reserved flag); the data are corrupt; the input
                               ended inside the member; a write failed inside a block; or the
                               trailer differs from the output.

   The output file is created only after the header has been accepted, new and exclusively (an
   existing file is never opened or replaced), with owner read/write permission, and its handle
   is not inherited by child processes. outputPath is passed to the C run time unchanged. On
   Windows it is in the ANSI code page, not UTF-8 (unless the process's manifest makes UTF-8 its
   code page, Windows 10 1903 and later); paths of MAX_PATH (260) characters or more need the
   \\?\ prefix; device names are opened as devices (NUL gives result 0 and discards the data, and
   before Windows 11 CON or COM1 is a device in any folder), so check names a user gives; and
   while the call runs the file is open without FILE_SHARE_DELETE, so it cannot be renamed or
   deleted. After any failure the call removes the file it created
   (on POSIX only if the path still names that file), so a failed call leaves no partial output;
   whatever stood at the path before the call is never touched.

   The source: the record, and the functions in its slots, must stay valid until the call
   returns; the library keeps no pointer to it afterwards and never writes to it. begin and read
   must be set; finish may be null.
     - begin is called once, first. read is called only after begin returned non-zero. finish is
       called exactly once at the end of every call that got its memory (also when begin returned
       0 or was never called), before the output file is closed; nothing is called after it.
     - All three are called on the caller's thread, one at a time, with the record's own address
       as their first argument, and never after qxUnGz has returned.
     - read(source, buffer, size), size 1..32768: returns the number of bytes it placed at buffer
       (1..size), 0 at the end of the data, or -1 on an error. -1 ends the current fill like 0:
       the bytes gathered before are kept, and a later fill asks again. A short count is no end;
       read is asked again until the buffer is full or it returns 0 or -1. Any other result ends
       the fill like an error, and nothing outside buffer[0..size) is read or written.
     - Anything after the member's trailer is ignored (a fill may have taken some of it from
       the source already).

   reserved1 and reserved2 are ignored.

   Calls may run concurrently: a call keeps all of its state to itself, takes no lock and leaves
   nothing behind but the output file, so calls on different threads, or one started from inside
   a source function, do not interfere, given different sources and output paths. */
QXUNGZ_EXPORT int32_t QXUNGZ_CALL qxUnGz(InputSource *source, const char *outputPath, uint32_t reserved1,
                                         uint32_t reserved2);

#ifdef __cplusplus
}
#endif

/* The record's layout is the binary interface: checked where the language can check it. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define QXUNGZ_STATIC_ASSERT static_assert
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QXUNGZ_STATIC_ASSERT _Static_assert
#endif
#ifdef QXUNGZ_STATIC_ASSERT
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
#undef QXUNGZ_STATIC_ASSERT
#endif

#endif
