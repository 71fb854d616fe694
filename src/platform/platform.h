// SPDX-License-Identifier: MIT
// The thin layer over the run time: heap and output file. Every call goes through
// platformSeam so that tests can make an allocation or a write fail.
//
// Every piece of mutable state the library has outside a call, each defined in the file that
// uses it. Calls may overlap, so anything added here must be safe for that; the running CRC, for
// one, lives in the call's DecoderState. None of it needs code run at load time.
//   platformSeam        platform/heap.cpp      test switch: heap and write functions; tests swap
//                                              them while no call runs, the library only reads it
//   fastLoopOverride    inflate/fastDecode.cpp  test switch: which loop decodes codes (automatic,
//                                              off, baseline, BMI2); tests set it between calls
//   knownFeatures       platform/processor.cpp  what the processor has, read at the first use and
//                                              constant after; a relaxed atomic, as racing first
//                                              uses store the same value
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxungz {

struct PlatformSeam {
    void *(*allocateZeroed)(size_t size);
    void *(*allocate)(size_t size);
    void (*release)(void *block);
    int32_t (*writeFile)(int32_t fd, const void *data, uint32_t length);
};

extern PlatformSeam platformSeam;
extern const PlatformSeam PLATFORM_DEFAULTS;

inline void *heapAllocateZeroed(size_t size) { return platformSeam.allocateZeroed(size); }
inline void *heapAllocate(size_t size) { return platformSeam.allocate(size); }
inline void heapRelease(void *block) { platformSeam.release(block); }

// Bytes written, or -1.
inline int32_t writeFile(int32_t fd, const void *data, uint32_t length) {
    return platformSeam.writeFile(fd, data, length);
}

// What a path named when the call created it, so that the call removes only its own file.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    uint32_t known;
};

// New, exclusive, write-only, binary, owner read/write. Returns the descriptor or -1.
int32_t createOutputFile(const char *path);
FileIdentity identifyFile(int32_t fd);
void closeFile(int32_t fd);
// Removes path unless it no longer names the file described by identity.
void removeCreatedFile(const char *path, const FileIdentity &identity);

} // namespace qxungz
