// SPDX-License-Identifier: MIT
#include "parallel/workerPool.h"

namespace qxungz {

namespace {

void serve(WorkerPool &pool) {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        pool.work.wait(held, [&] { return pool.stopping || !pool.queue.empty(); });
        if (pool.queue.empty()) {
            return;
        }
        size_t best = 0;
        for (size_t i = 1; i < pool.queue.size(); ++i) {
            const PoolTask &task = pool.queue[i];
            const PoolTask &chosen = pool.queue[best];
            if (task.priority < chosen.priority || (task.priority == chosen.priority && task.order < chosen.order)) {
                best = i;
            }
        }
        const PoolTask task = pool.queue[best];
        pool.queue[best] = pool.queue.back();
        pool.queue.pop_back();
        held.unlock();
        task.run(task.context);
        held.lock();
        ++pool.completed;
        pool.finished.notify_all();
    }
}

} // namespace

void startPool(WorkerPool &pool, uint32_t threads) {
    pool.threads.reserve(threads);
    for (uint32_t i = 0; i < threads; ++i) {
        pool.threads.emplace_back([&pool] { serve(pool); });
    }
}

void submitTask(WorkerPool &pool, void (*run)(void *context), void *context, uint64_t priority) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.queue.push_back(PoolTask{run, context, priority, pool.submitted++});
    }
    pool.work.notify_one();
}

void waitForTask(WorkerPool &pool, const std::atomic<uint32_t> &done) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.finished.wait(held, [&] { return done.load(std::memory_order_acquire) != 0; });
}

uint64_t waitForTaskOrAny(WorkerPool &pool, const std::atomic<uint32_t> &done, uint64_t seen) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.finished.wait(held, [&] { return done.load(std::memory_order_acquire) != 0 || pool.completed != seen; });
    return pool.completed;
}

void stopPool(WorkerPool &pool) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
    }
    pool.work.notify_all();
    for (std::thread &thread : pool.threads) {
        thread.join();
    }
    pool.threads.clear();
}

} // namespace qxungz
