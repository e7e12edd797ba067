#pragma once
// Deadlines of many connections at O(1) each: a hashed wheel of slots, one
// per tick, each holding an intrusive list of the entries due in it. An entry
// due beyond one turn of the wheel waits in its slot for the turns between.
// Time is whatever millisecond count the owner passes in.

#include <array>
#include <cstddef>
#include <cstdint>

namespace sitepack {

// Embedded in whatever carries a deadline; the wheel links it, never owns it.
struct TimerEntry {
    TimerEntry* previous = nullptr;
    TimerEntry* next = nullptr;
    std::uint64_t deadline_ms = 0;
    bool armed = false;
    void* owner = nullptr;  // what the entry belongs to, for whoever takes it out
};

class TimerWheel {
public:
    static constexpr std::uint64_t kTickMs = 64;
    static constexpr std::size_t kSlotCount = 512;  // one turn: about 33 seconds

    explicit TimerWheel(std::uint64_t now_ms);
    TimerWheel(const TimerWheel&) = delete;
    TimerWheel& operator=(const TimerWheel&) = delete;

    // (Re)arms the entry for `deadline_ms`; an earlier arming is replaced.
    void arm(TimerEntry& entry, std::uint64_t deadline_ms);
    void disarm(TimerEntry& entry);

    // Takes out one entry whose deadline is at or before `now_ms`, disarmed,
    // or null when none is left. Call until null; the caller may arm and
    // disarm entries between calls.
    TimerEntry* take_expired(std::uint64_t now_ms);

    std::size_t armed_count() const { return armed_count_; }

private:
    std::size_t slot_of(std::uint64_t deadline_ms) const;
    void unlink(TimerEntry& entry);

    std::array<TimerEntry, kSlotCount> slots_;  // list heads: a ring through previous/next
    std::uint64_t next_tick_;                   // the first tick not yet looked at
    std::size_t armed_count_ = 0;
};

}  // namespace sitepack
