// SPDX-License-Identifier: MIT
// Calls that overlap, on several threads or one inside another's read, share nothing: each
// decodes exactly what a lone call would. Built once more under ThreadSanitizer by ./check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

#if defined(_WIN32)
struct ThreadStart {
    const std::function<void(size_t)> *work;
    size_t index;
};

DWORD WINAPI runThreadStart(void *argument) {
    const ThreadStart &start = *static_cast<const ThreadStart *>(argument);
    (*start.work)(start.index);
    return 0;
}
#endif

// std::thread where the run time has it; MinGW's win32 thread model has none.
void runOnThreads(size_t count, const std::function<void(size_t)> &work) {
#if defined(_WIN32)
    std::vector<ThreadStart> starts(count);
    std::vector<HANDLE> handles;
    for (size_t i = 0; i < count; ++i) {
        starts[i] = {&work, i};
        handles.push_back(CreateThread(nullptr, 0, runThreadStart, &starts[i], 0, nullptr));
        if (handles.back() == nullptr) {
            std::fprintf(stderr, "CreateThread failed\n");
            std::abort(); // the threads started so far wait for this one
        }
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    for (HANDLE handle : handles) {
        CloseHandle(handle);
    }
#else
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back(work, i);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
#endif
}

struct Run {
    int32_t result = -1;
    bool exact = false;
};

// Every thread decodes a member of its own, several times over, all of them released together so
// that the calls overlap from their first byte; random read sizes shuffle the interleaving.
void decodeOnThreads(size_t threadCount, uint32_t rounds) {
    std::vector<Sample> samples;
    for (size_t i = 0; i < threadCount; ++i) {
        // Six blocks of all three kinds, several window flushes each.
        samples.push_back(mixedMember(6, 40000, 100 + static_cast<uint32_t>(i)));
    }
    const auto dir = std::make_unique<TempDir>(); // made here: TempDir is not for threads
    std::vector<std::vector<Run>> runs(threadCount, std::vector<Run>(rounds));
    std::atomic<size_t> waiting{threadCount};
    runOnThreads(threadCount, [&](size_t index) {
        waiting.fetch_sub(1);
        while (waiting.load() != 0) {
        }
        for (uint32_t round = 0; round < rounds; ++round) {
            SourceOptions options;
            options.chunking = Chunking::Random;
            options.seed = static_cast<uint32_t>(index * 1000 + round + 1);
            TestSource source(samples[index].member, options);
            const Outcome outcome =
                decodeWith(source, dir->file("out-" + std::to_string(index) + "-" + std::to_string(round)));
            runs[index][round] = {outcome.result, outcome.output == samples[index].original};
        }
    });
    for (size_t index = 0; index < threadCount; ++index) {
        for (uint32_t round = 0; round < rounds; ++round) {
            EXPECT_EQ(runs[index][round].result, QXUNGZ_OK) << "thread " << index << " round " << round;
            EXPECT_TRUE(runs[index][round].exact) << "thread " << index << " round " << round;
        }
    }
}

TEST(ConcurrentCalls, TwoThreadsDecodeExactly) { decodeOnThreads(2, 12); }

TEST(ConcurrentCalls, EightThreadsDecodeExactly) { decodeOnThreads(8, 4); }

// A host may start a call from inside its own read: the inner call runs to its end between two
// reads of the outer one, and both come out exact.
TEST(ConcurrentCalls, CallFromInsideReadDecodesBothExactly) {
    const Sample outer = mixedMember(4, 30000, 7);
    const Sample inner = mixedMember(3, 20000, 8);
    ASSERT_GT(outer.member.size(), 40000u); // a second fill, made while decoding
    TempDir dir;
    Outcome innerOutcome;
    bool innerDone = false;
    TestSource source(outer.member, readingWith([&](size_t &offset, uint8_t *buffer, uint32_t size) {
                          // The first read of the second fill: the outer call is inside its compressed data, with
                          // output written and its CRC under way.
                          if (offset >= 32768 && !innerDone) {
                              innerDone = true;
                              innerOutcome = decodeMember(inner.member, chunked(Chunking::Random));
                          }
                          const size_t take = std::min<size_t>({size, 5000, outer.member.size() - offset});
                          std::copy_n(outer.member.begin() + static_cast<std::ptrdiff_t>(offset), take, buffer);
                          offset += take;
                          return static_cast<int32_t>(take);
                      }));
    const Outcome outerOutcome = decodeWith(source, dir.file("outer"));
    ASSERT_TRUE(innerDone);
    EXPECT_EQ(innerOutcome.result, QXUNGZ_OK);
    EXPECT_TRUE(innerOutcome.output == inner.original);
    EXPECT_EQ(outerOutcome.result, QXUNGZ_OK);
    EXPECT_TRUE(outerOutcome.output == outer.original);
}

} // namespace
