/* SPDX-License-Identifier: MIT */
/* A foreign host's view of the library: no qxungz.h, only the binary interface. */
#ifndef ABI_HOST_H
#define ABI_HOST_H

#include <stdint.h>

/* 32-bit x86 has the standard-call convention to get right; x86-64 has one convention. */
#if defined(_WIN64)
#define HOST_STDCALL
#elif defined(_WIN32)
#define HOST_STDCALL __stdcall
#else
#define HOST_STDCALL __attribute__((stdcall))
#endif

typedef int32_t(HOST_STDCALL *UnGzEntry)(void *record, const char *outputPath, uint32_t reserved1, uint32_t reserved2);

void hostCheck(int ok, const char *file, int line, const char *text);
#define HOST_CHECK(condition) hostCheck((condition) != 0, __FILE__, __LINE__, #condition)

/* Runs the named case against entry. Returns the number of failed checks, or -1 for an unknown name. */
int runAbiCase(UnGzEntry entry, const char *name);
int hostFailures(void);

#endif
