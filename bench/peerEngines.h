/* SPDX-License-Identifier: MIT */
/* The peers, each driven the way a user of it would: zlib's inflate and ISA-L streaming through
   32 KiB buffers, libdeflate decoding the whole output into one buffer. Every engine writes each
   output chunk to a new file, as qxUnGz does. */
#ifndef QXBENCH_PEER_ENGINES_H
#define QXBENCH_PEER_ENGINES_H

#include "benchRun.h"

/* Every system. */
extern const Engine zlibEngine;
const char *zlibEngineVersion(void);

/* Linux. libdeflate: a fresh buffer of the whole output for each call, written at once; one
   buffer kept and pre-faulted across calls, as a program that decodes many files would keep it,
   written at once; and that buffer written in 32 KiB pieces, the write pattern of qxUnGz, which
   leaves the decoders alone to differ. */
extern const Engine libdeflateEngine;
extern const Engine libdeflateReusedEngine;
extern const Engine libdeflateReused32kEngine;
const char *libdeflateEngineVersion(void);

/* x86-64 Linux, where the ISA-L library exists: */
extern const Engine isalEngine;

#endif
