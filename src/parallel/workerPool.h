// SPDX-License-Identifier: MIT
// Threads that run tasks, the most urgent first. A task marks its own completion; waiters sleep
// until a task has finished and look again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qxungz {

struct PoolTask {
    void (*run)(void *context);
    void *context;
    uint64_t priority; // lower first; equal ones in the order given
    uint64_t order;
};

struct WorkerPool {
    std::mutex lock;
    std::condition_variable work;     // a task was queued, or the pool stops
    std::condition_variable finished; // a task ended
    std::vector<PoolTask> queue;
    std::vector<std::thread> threads;
    uint64_t submitted = 0;
    uint64_t completed = 0; // tasks ended
    bool stopping = false;
};

void startPool(WorkerPool &pool, uint32_t threads);
void submitTask(WorkerPool &pool, void (*run)(void *context), void *context, uint64_t priority);
// Returns once done is non-zero; done is set by a task of this pool.
void waitForTask(WorkerPool &pool, const std::atomic<uint32_t> &done);
// Returns once done is non-zero or more than seen tasks have ended, with the tasks ended.
uint64_t waitForTaskOrAny(WorkerPool &pool, const std::atomic<uint32_t> &done, uint64_t seen);
// Runs what is queued to its end, then joins the threads.
void stopPool(WorkerPool &pool);

} // namespace qxungz
