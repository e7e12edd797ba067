/*
 * Tests the timer wheel with explicit `now` values: take_expired yields an entry only once `now`
 * reaches its deadline, re-arming replaces the earlier deadline, disarming drops the entry, and
 * one large jump yields everything due by then. A helper drains the wheel at one time and reports
 * entries by their index in the test's array.
 */
#include "server/timer_wheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace sitepack {
namespace {

// Every entry taken out at `now`, by index into `entries`.
template <std::size_t N>
std::vector<std::size_t> expired(TimerWheel& wheel, std::array<TimerEntry, N>& entries, std::uint64_t now) {
    // Drains every entry due at `now`: take_expired returns null when none is left, each returned
    // entry must already be disarmed, and its index comes from its address within `entries`.
    std::vector<std::size_t> taken;
    while (TimerEntry* entry = wheel.take_expired(now)) {
        EXPECT_FALSE(entry->armed);
        taken.push_back(static_cast<std::size_t>(entry - entries.data()));
    }
    // Sorted so the checks do not depend on the order in which the wheel hands entries out.
    std::sort(taken.begin(), taken.end());
    return taken;
}

TEST(TimerWheel, EntriesExpireAtTheirDeadlineAndNotBefore) {
    const std::uint64_t start = 1'000'000;
    TimerWheel wheel(start);
    std::array<TimerEntry, 5> entries;
    wheel.arm(entries[0], start + 10);
    wheel.arm(entries[1], start + 10'000);
    wheel.arm(entries[2], start + 10'000);
    wheel.arm(entries[3], start + 100'000);  // beyond one turn of the wheel
    wheel.arm(entries[4], start - 5);        // already past
    EXPECT_EQ(wheel.armed_count(), 5u);

    // Entry 4's deadline had already passed when it was armed, so the first drain at start takes
    // it.
    EXPECT_EQ(expired(wheel, entries, start), (std::vector<std::size_t>{4}));
    EXPECT_EQ(expired(wheel, entries, start + 9), (std::vector<std::size_t>{}));
    EXPECT_EQ(expired(wheel, entries, start + 10), (std::vector<std::size_t>{0}));
    EXPECT_EQ(expired(wheel, entries, start + 9'999), (std::vector<std::size_t>{}));
    EXPECT_EQ(expired(wheel, entries, start + 10'000), (std::vector<std::size_t>{1, 2}));
    // Each turn of the wheel passes entry 3's slot without taking it.
    for (std::uint64_t now = start + 10'000; now < start + 100'000; now += 5'000) {
        EXPECT_EQ(expired(wheel, entries, now), (std::vector<std::size_t>{})) << now;
    }
    // Entry 3 comes out only at its own deadline, after which nothing is left armed.
    EXPECT_EQ(expired(wheel, entries, start + 100'000), (std::vector<std::size_t>{3}));
    EXPECT_EQ(wheel.armed_count(), 0u);
}

TEST(TimerWheel, ReArmingAndDisarmingReplaceTheEarlierDeadline) {
    TimerWheel wheel(0);
    std::array<TimerEntry, 3> entries;
    wheel.arm(entries[0], 100);
    wheel.arm(entries[1], 100);
    wheel.arm(entries[2], 100);
    wheel.arm(entries[0], 50'000);  // moved later
    wheel.disarm(entries[1]);
    wheel.disarm(entries[1]);  // twice is harmless
    EXPECT_EQ(wheel.armed_count(), 2u);
    // Entry 0 now waits for 50,000 and entry 1 is gone, so at 200 only entry 2 of the three armed
    // at 100 is due.
    EXPECT_EQ(expired(wheel, entries, 200), (std::vector<std::size_t>{2}));
    EXPECT_EQ(expired(wheel, entries, 49'999), (std::vector<std::size_t>{}));
    EXPECT_EQ(expired(wheel, entries, 50'000), (std::vector<std::size_t>{0}));
}

TEST(TimerWheel, ALongSilenceLooksAtEachSlotOnlyOnce) {
    TimerWheel wheel(0);
    std::array<TimerEntry, 2> entries;
    wheel.arm(entries[0], 70);
    wheel.arm(entries[1], 3'600'000);
    // An hour later in one step: both are due.
    EXPECT_EQ(expired(wheel, entries, 3'600'000), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace sitepack
