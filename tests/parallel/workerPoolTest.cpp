// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "parallel/workerPool.h"
#include "parallelSupport.h"

namespace {

struct Marked {
    std::atomic<uint32_t> done{0};
    std::vector<int> *order;
    int id;
};

void mark(void *context) {
    auto *task = static_cast<Marked *>(context);
    task->order->push_back(task->id);
    task->done.store(1, std::memory_order_release);
}

// A pool that could start no thread still ends every wait: its owner's thread runs the queued
// tasks, the most urgent first, as far as the one waited for.
TEST(WorkerPool, WithoutThreadsTheWaiterRunsWhatIsQueued) {
    for (const bool any : {false, true}) {
        qxungz::WorkerPool pool;
        {
            const qxtest::RefusingStarter refusing;
            qxtest::threadsAllowed = 0;
            ASSERT_EQ(qxungz::startPool(pool, 4), 0u);
        }
        std::vector<int> order;
        Marked first{{0}, &order, 1};
        Marked second{{0}, &order, 2};
        Marked third{{0}, &order, 3};
        qxungz::submitTask(pool, mark, &third, 30);
        qxungz::submitTask(pool, mark, &first, 10);
        qxungz::submitTask(pool, mark, &second, 20);
        // Without the caller's running them, the wait ends when its time is up, with nothing done.
        const auto wait = std::chrono::milliseconds(2000);
        if (any) {
            EXPECT_EQ(qxungz::waitForTaskOrAny(pool, second.done, 0, wait), 2u);
        } else {
            EXPECT_TRUE(qxungz::waitForTask(pool, second.done, wait));
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << any;
        EXPECT_EQ(third.done.load(), 0u);
        qxungz::stopPool(pool);
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << "stopping a pool without threads runs nothing";
    }
}

} // namespace
