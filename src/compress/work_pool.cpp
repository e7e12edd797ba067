#include "compress/work_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace sitepack {

void run_on_every_core(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto take_tasks = [&] {
        for (std::size_t i = next++; i < count; i = next++) task(i);
    };
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, count) > 0 ? std::min(cores, count) - 1 : 0;
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(take_tasks);
    } catch (const std::exception&) {
        // Fewer threads than cores (none left, or no memory): the tasks still
        // all run, on those that started and on this one.
    }
    take_tasks();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace sitepack
