#pragma once
// The failures a server survives, on their way from the threads that meet
// them to the one thread that writes them. Pushing never waits for the
// writer: a standard error that nobody reads (a full pipe, a stalled log
// collector) must not stop the threads that serve clients. When the queue is
// full a failure is dropped and counted, and the next one that gets in
// carries the count.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/error_code.h"

namespace sitepack {

class SurvivedErrorQueue {
public:
    struct Entry {
        ErrorCode code{};
        std::uint64_t dropped_before = 0;  // failures dropped since the entry before
    };

    explicit SurvivedErrorQueue(std::size_t capacity);

    // Adds the failure, or counts it as dropped when the queue is full.
    void push(ErrorCode code);

    // The writer's side: waits for the oldest entry and takes it. The writer
    // calls written() once it is out.
    Entry take();
    void written();

    // Waits until every entry pushed so far has been written, at most
    // `timeout`; false when some are still waiting.
    bool wait_until_written(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable pushed_;
    std::condition_variable drained_;
    std::vector<Entry> ring_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::size_t being_written_ = 0;
    std::uint64_t dropped_ = 0;  // since the last entry that got in
};

}  // namespace sitepack
