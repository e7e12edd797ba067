/*
 * A fixed ring of entries guarded by one mutex: push admits an entry or counts it as dropped, take
 * and written bracket each write, and wait_until_written waits on both counters.
 */
#include "platform/survived_error_queue.h"

namespace sitepack {

// A zero capacity still gets one slot, so the modulo below never divides by zero.
SurvivedErrorQueue::SurvivedErrorQueue(std::size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {}

void SurvivedErrorQueue::push(ErrorCode code) {
    {
        std::lock_guard lock(mutex_);
        if (count_ == ring_.size()) {
            ++dropped_;
            return;
        }
        // The entry carries the drops since the last one admitted: three failed pushes and then a
        // fourth store 3, and the count starts again at 0.
        ring_[(first_ + count_) % ring_.size()] = {code, dropped_};
        ++count_;
        dropped_ = 0;
    }
    pushed_.notify_one();
}

SurvivedErrorQueue::Entry SurvivedErrorQueue::take() {
    std::unique_lock lock(mutex_);
    pushed_.wait(lock, [this] { return count_ > 0; });
    const Entry entry = ring_[first_];
    first_ = (first_ + 1) % ring_.size();
    --count_;
    // Keeps a taken but unwritten entry in the wait, so an empty ring alone does not end
    // wait_until_written.
    ++being_written_;
    return entry;
}

void SurvivedErrorQueue::written() {
    {
        std::lock_guard lock(mutex_);
        --being_written_;
    }
    drained_.notify_all();
}

bool SurvivedErrorQueue::wait_until_written(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, timeout, [this] { return count_ == 0 && being_written_ == 0; });
}

}  // namespace sitepack
