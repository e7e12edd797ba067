#include "server/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace sitepack {
namespace {

TEST(BufferPool, LendsBuffersOfEachSizeAndCountsThem) {
    BufferPool pool;
    PooledBuffer common = pool.take(BufferSize::Common);
    PooledBuffer large = pool.take(BufferSize::Large);
    ASSERT_TRUE(common.held() && large.held());
    EXPECT_EQ(common.bytes().size(), BufferPool::kCommonBytes);
    EXPECT_EQ(large.bytes().size(), BufferPool::kLargeBytes);
    EXPECT_EQ(common.size(), BufferSize::Common);
    EXPECT_EQ(large.size(), BufferSize::Large);
    // Each is writable whole and apart from the other.
    std::memset(common.bytes().data(), 'c', common.bytes().size());
    std::memset(large.bytes().data(), 'l', large.bytes().size());
    EXPECT_EQ(common.bytes().back(), 'c');
    EXPECT_EQ(large.bytes().front(), 'l');
    EXPECT_EQ(pool.lent(BufferSize::Common), 1u);
    EXPECT_EQ(pool.lent(BufferSize::Large), 1u);

    common.reset();
    EXPECT_FALSE(common.held());
    EXPECT_TRUE(common.bytes().empty());
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    EXPECT_EQ(pool.kept(BufferSize::Common), 1u);
    common.reset();  // nothing held: nothing given back twice
    EXPECT_EQ(pool.kept(BufferSize::Common), 1u);
}

TEST(BufferPool, AMovedBufferIsGivenBackOnceByItsLastHolder) {
    BufferPool pool;
    PooledBuffer first = pool.take(BufferSize::Common);
    const std::uint8_t* address = first.bytes().data();
    PooledBuffer second = std::move(first);
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.bytes().data(), address);
    {
        PooledBuffer third;
        third = std::move(second);
        EXPECT_EQ(pool.lent(BufferSize::Common), 1u);
    }
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    // Assigning over a held buffer gives the old one back.
    PooledBuffer held = pool.take(BufferSize::Common);
    held = pool.take(BufferSize::Large);
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    EXPECT_EQ(pool.lent(BufferSize::Large), 1u);
}

// Buffers given back are lent again, up to the bound; beyond it they go back
// to the allocator and are counted as freed.
TEST(BufferPool, KeepsUpToItsBoundAndFreesTheRest) {
    BufferPool pool(2, 1);
    std::vector<PooledBuffer> burst;
    for (int i = 0; i < 5; ++i) burst.push_back(pool.take(BufferSize::Common));
    burst.push_back(pool.take(BufferSize::Large));
    burst.push_back(pool.take(BufferSize::Large));
    EXPECT_EQ(pool.lent(BufferSize::Common), 5u);
    EXPECT_EQ(pool.take_bytes_freed(), 0u);
    burst.clear();
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    EXPECT_EQ(pool.kept(BufferSize::Common), 2u);
    EXPECT_EQ(pool.kept(BufferSize::Large), 1u);
    EXPECT_EQ(pool.take_bytes_freed(), 3 * BufferPool::kCommonBytes + BufferPool::kLargeBytes);
    EXPECT_EQ(pool.take_bytes_freed(), 0u);  // counted once

    // Kept buffers are lent before new ones are made.
    PooledBuffer again = pool.take(BufferSize::Common);
    const std::uint8_t* address = again.bytes().data();
    EXPECT_EQ(pool.kept(BufferSize::Common), 1u);
    again.reset();
    EXPECT_EQ(pool.take(BufferSize::Common).bytes().data(), address);
    EXPECT_EQ(pool.take_bytes_freed(), 0u);
}

}  // namespace
}  // namespace sitepack
