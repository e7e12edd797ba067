#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "compress/work_pool.h"

namespace sitepack {
namespace {

TEST(WorkPool, EveryTaskRunsExactlyOnce) {
    for (std::size_t count : {0u, 1u, 2u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        run_on_every_core(count, [&runs](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i << " of " << count;
    }
}

TEST(WorkPool, TasksRunOnAsManyThreadsAsCores) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> waiting{0};
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // Each of the first tasks waits until as many are running at once as
    // there are cores: only threads of their own can get them all there.
    run_on_every_core(static_cast<std::size_t>(cores), [&](std::size_t) {
        {
            const std::lock_guard<std::mutex> held(lock);
            threads.insert(std::this_thread::get_id());
        }
        ++waiting;
        while (waiting.load() < cores) std::this_thread::yield();
    });
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(cores));
}

}  // namespace
}  // namespace sitepack
