// SPDX-License-Identifier: MIT
// Threads that run tasks, the most urgent first. A task marks its own completion; waiters sleep
// until a task has finished, or a while has passed, and look again. A pool may start fewer
// threads than asked for, or none: its owner decides what to do with what it got.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qxungz {

struct PoolTask {
    void (*run)(void *context);
    void *context;
    uint64_t priority; // lower first; equal ones in the order given
    uint64_t order;
};

// Tasks waiting at most, a bound the owner keeps: one per slot it hands out.
constexpr uint32_t POOL_QUEUE_CAPACITY = 512;
// Threads a pool starts at most.
constexpr uint32_t POOL_MAX_THREADS = 256;

// The pool's fields are shared by its threads and its owner: each is read and written under lock,
// except threads and started, which only the owner touches.
struct WorkerPool {
    std::mutex lock;
    std::condition_variable work;     // a task was queued, or the pool stops
    std::condition_variable finished; // a task ended
    PoolTask queue[POOL_QUEUE_CAPACITY];
    uint32_t queued = 0;
    pthread_t threads[POOL_MAX_THREADS];
    uint32_t started = 0;
    uint64_t submitted = 0;
    uint64_t completed = 0; // tasks ended
    bool stopping = false;

    WorkerPool() = default;
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;
    // Joins the threads: a pool never outlives them, whatever path its owner leaves by.
    ~WorkerPool();
};

// How a pool starts a thread; tests make it fail.
using ThreadStarter = int (*)(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *),
                              void *argument);
extern ThreadStarter poolThreadStarter;

// Starts up to threads more threads; returns how many the pool has then. A thread the system
// refuses (no memory for its stack, a limit on processes) ends the starting: the pool keeps those
// it has.
uint32_t startPool(WorkerPool &pool, uint32_t threads);
// Queues a task; the caller keeps fewer than POOL_QUEUE_CAPACITY waiting.
void submitTask(WorkerPool &pool, void (*run)(void *context), void *context, uint64_t priority);
// Returns once done is non-zero, or after about wait: whether done is. Where the pool has no thread,
// the caller runs what is queued first.
bool waitForTask(WorkerPool &pool, const std::atomic<uint32_t> &done, std::chrono::milliseconds wait);
// Returns once done is non-zero or more than seen tasks have ended, or after about wait, with
// the tasks ended.
uint64_t waitForTaskOrAny(WorkerPool &pool, const std::atomic<uint32_t> &done, uint64_t seen,
                          std::chrono::milliseconds wait);
// Runs what is queued to its end, then joins the threads.
void stopPool(WorkerPool &pool);

} // namespace qxungz
