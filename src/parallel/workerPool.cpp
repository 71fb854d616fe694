// SPDX-License-Identifier: MIT
#include "parallel/workerPool.h"

#include "platform/invariant.h"

namespace qxungz {

// Runs queued tasks on pthreads that share one queue guarded by a mutex. submitTask appends a task
// and wakes one thread through work; serve sleeps there and calls runBest, which runs the task
// unlocked, then raises completed and wakes the waiters through finished. Waiters look at the
// task's own done flag, and where the pool has no threads they first run the queue themselves.
// stopPool drains the queue, joins the threads and clears stopping, so the pool can be started
// again.
ThreadStarter poolThreadStarter = pthread_create;

namespace {

// Takes the most urgent task off the queue, runs it unlocked and counts it; the lock is held.
void runBest(WorkerPool &pool, std::unique_lock<std::mutex> &held) {
    // Removal moves the last entry into the gap, so the queue is unsorted and order must break
    // ties: among (priority, order) pairs (5,0), (2,3), (2,1), index 2 wins.
    uint32_t best = 0;
    for (uint32_t i = 1; i < pool.queued; ++i) {
        const PoolTask &task = pool.queue[i];
        const PoolTask &chosen = pool.queue[best];
        if (task.priority < chosen.priority || (task.priority == chosen.priority && task.order < chosen.order)) {
            best = i;
        }
    }
    // Copied out because the slot is overwritten next, and submitTask may reuse it once the lock
    // is dropped.
    const PoolTask task = pool.queue[best];
    pool.queue[best] = pool.queue[--pool.queued];
    held.unlock();
    task.run(task.context);
    held.lock();
    ++pool.completed;
    // The lock was retaken after the task ran, so a waiter that saw done as zero is already asleep
    // and gets this wake.
    pool.finished.notify_all();
}

void serve(WorkerPool &pool) {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        pool.work.wait(held, [&] { return pool.stopping || pool.queued != 0; });
        // Stopping alone does not end a thread: it leaves only once the queue is empty.
        if (pool.queued == 0) {
            return;
        }
        runBest(pool, held);
    }
}

// A pool without threads runs what it was given on the thread that waits for it, so that a wait
// ends whatever its owner queued: a task given to no thread would be waited for forever.
void runWithoutThreads(WorkerPool &pool, std::unique_lock<std::mutex> &held, const std::atomic<uint32_t> &done) {
    while (pool.started == 0 && pool.queued != 0 && done.load(std::memory_order_acquire) == 0) {
        runBest(pool, held);
    }
}

void *serveThread(void *pool) {
    serve(*static_cast<WorkerPool *>(pool));
    return nullptr;
}

} // namespace

WorkerPool::~WorkerPool() { stopPool(*this); }

uint32_t startPool(WorkerPool &pool, uint32_t threads) {
    // Comparing with the room left keeps a huge request from overflowing the sum: with 250
    // started, asking for 10 gives 256.
    const uint32_t wanted = threads < POOL_MAX_THREADS - pool.started ? pool.started + threads : POOL_MAX_THREADS;
    while (pool.started < wanted) {
        if (poolThreadStarter(&pool.threads[pool.started], nullptr, serveThread, &pool) != 0) {
            break;
        }
        ++pool.started;
    }
    return pool.started;
}

void submitTask(WorkerPool &pool, void (*run)(void *context), void *context, uint64_t priority) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        checkInvariant(pool.queued < POOL_QUEUE_CAPACITY);
        pool.queue[pool.queued++] = PoolTask{run, context, priority, pool.submitted++};
    }
    pool.work.notify_one();
}

bool waitForTask(WorkerPool &pool, const std::atomic<uint32_t> &done, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> held(pool.lock);
    runWithoutThreads(pool, held, done);
    return pool.finished.wait_for(held, wait, [&] { return done.load(std::memory_order_acquire) != 0; });
}

uint64_t waitForTaskOrAny(WorkerPool &pool, const std::atomic<uint32_t> &done, uint64_t seen,
                          std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> held(pool.lock);
    runWithoutThreads(pool, held, done);
    pool.finished.wait_for(held, wait,
                           [&] { return done.load(std::memory_order_acquire) != 0 || pool.completed != seen; });
    return pool.completed;
}

void stopPool(WorkerPool &pool) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
    }
    pool.work.notify_all();
    for (uint32_t i = 0; i < pool.started; ++i) {
        pthread_join(pool.threads[i], nullptr);
    }
    pool.started = 0;
    const std::lock_guard<std::mutex> held(pool.lock);
    pool.stopping = false;
}

} // namespace qxungz
