// SPDX-License-Identifier: MIT
// The thin layer over the run time: heap and output file. The library as it ships links
// platform/directCalls.cpp, which calls the run time straight; the test programs link
// platform/testSeams.cpp instead, through which they make an allocation or a write fail.
//
// Every piece of mutable state the library has outside a call, each defined in the file that
// uses it. Calls may overlap, so anything added here must be safe for that; the running CRC, for
// one, lives in the call's DecoderState. None of it needs code run at load time.
//   knownFeatures       platform/processor.cpp  what the processor has, read at the first use and
//                                              constant after; a relaxed atomic, as racing first
//                                              uses store the same value
// The test programs have two more, in platform/testSeams.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxungz {

void *heapAllocateZeroed(size_t size);
void *heapAllocate(size_t size);
void heapRelease(void *block);

// Bytes written, or -1.
int32_t writeFile(int32_t fd, const void *data, uint32_t length);
// The run time's write itself, which writeFile reaches.
int32_t writeFileDirect(int32_t fd, const void *data, uint32_t length);

// What a path named when the call created it, so that the call removes only its own file.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    uint32_t known;
};

// New, exclusive, write-only, binary, owner read/write, not inherited by child processes.
// Returns the descriptor or -1.
int32_t createOutputFile(const char *path);
FileIdentity identifyFile(int32_t fd);
void closeFile(int32_t fd);
// Removes path unless it no longer names the file described by identity.
void removeCreatedFile(const char *path, const FileIdentity &identity);

} // namespace qxungz
