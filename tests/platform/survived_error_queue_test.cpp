/*
 * Tests for a bounded error queue. A push never waits, and entries that do not fit are counted;
 * that count rides on the next entry pushed once there is room again, in its dropped_before field.
 * take waits for an entry, and written marks the taken entry as fully out. wait_until_written
 * reports, within a timeout, whether every pushed entry has been both taken and written.
 */
#include "platform/survived_error_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sitepack {
namespace {

using namespace std::chrono_literals;

TEST(SurvivedErrorQueue, FullQueueDropsAndTheNextEntryCarriesTheCount) {
    // Nobody takes entries, as when the writer is stuck in a write: pushing
    // still returns at once, and what does not fit is counted.
    SurvivedErrorQueue queue(3);
    for (int i = 0; i < 3; ++i) queue.push(ErrorCode::ReadFailed);
    for (int i = 0; i < 1000; ++i) queue.push(ErrorCode::WriteFailed);
    // Three entries are queued and none is written, so the wait times out and gives false.
    EXPECT_FALSE(queue.wait_until_written(1ms));

    for (int i = 0; i < 3; ++i) {
        const SurvivedErrorQueue::Entry entry = queue.take();
        EXPECT_EQ(entry.code, ErrorCode::ReadFailed);
        EXPECT_EQ(entry.dropped_before, 0u);
        queue.written();
    }
    // Taking and writing the three ReadFailed entries made room again, so both of these pushes are
    // kept.
    queue.push(ErrorCode::HttpHeadersInvalid);
    queue.push(ErrorCode::HttpChunkInvalid);
    const SurvivedErrorQueue::Entry after_drops = queue.take();
    EXPECT_EQ(after_drops.code, ErrorCode::HttpHeadersInvalid);
    // The 1000 drops are reported on the first entry kept after them, not on the earlier
    // ReadFailed entries that were already queued.
    EXPECT_EQ(after_drops.dropped_before, 1000u);
    queue.written();
    const SurvivedErrorQueue::Entry next = queue.take();
    EXPECT_EQ(next.code, ErrorCode::HttpChunkInvalid);
    EXPECT_EQ(next.dropped_before, 0u);
    queue.written();
    // Every entry has been taken and written, so even a zero timeout gives true.
    EXPECT_TRUE(queue.wait_until_written(0ms));
}

TEST(SurvivedErrorQueue, WaitingForWrittenCoversTheEntryBeingWritten) {
    SurvivedErrorQueue queue(4);
    queue.push(ErrorCode::ReadFailed);
    const SurvivedErrorQueue::Entry entry = queue.take();
    EXPECT_EQ(entry.code, ErrorCode::ReadFailed);
    // Taken but not yet out.
    EXPECT_FALSE(queue.wait_until_written(1ms));
    std::thread writer([&queue] {
        std::this_thread::sleep_for(20ms);
        queue.written();
    });
    // The wait returns as soon as the other thread calls written, well inside the long timeout.
    EXPECT_TRUE(queue.wait_until_written(10s));
    writer.join();
}

TEST(SurvivedErrorQueue, ATakerWaitsForThePush) {
    SurvivedErrorQueue queue(2);
    std::thread pusher([&queue] {
        std::this_thread::sleep_for(20ms);
        queue.push(ErrorCode::OutOfMemory);
    });
    // The queue is empty when take is called, so take blocks until the other thread pushes.
    EXPECT_EQ(queue.take().code, ErrorCode::OutOfMemory);
    queue.written();
    pusher.join();
}

}  // namespace
}  // namespace sitepack
