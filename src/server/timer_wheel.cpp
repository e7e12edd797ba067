#include "server/timer_wheel.h"

namespace sitepack {

TimerWheel::TimerWheel(std::uint64_t now_ms) : next_tick_(now_ms / kTickMs) {
    for (TimerEntry& head : slots_) head.previous = head.next = &head;
}

std::size_t TimerWheel::slot_of(std::uint64_t deadline_ms) const {
    // A deadline already past goes to the next slot looked at.
    const std::uint64_t tick = deadline_ms / kTickMs < next_tick_ ? next_tick_ : deadline_ms / kTickMs;
    return static_cast<std::size_t>(tick % kSlotCount);
}

void TimerWheel::unlink(TimerEntry& entry) {
    entry.previous->next = entry.next;
    entry.next->previous = entry.previous;
    entry.previous = entry.next = nullptr;
    entry.armed = false;
    --armed_count_;
}

void TimerWheel::arm(TimerEntry& entry, std::uint64_t deadline_ms) {
    if (entry.armed) unlink(entry);
    TimerEntry& head = slots_[slot_of(deadline_ms)];
    entry.deadline_ms = deadline_ms;
    entry.previous = head.previous;
    entry.next = &head;
    head.previous->next = &entry;
    head.previous = &entry;
    entry.armed = true;
    ++armed_count_;
}

void TimerWheel::disarm(TimerEntry& entry) {
    if (entry.armed) unlink(entry);
}

TimerEntry* TimerWheel::take_expired(std::uint64_t now_ms) {
    const std::uint64_t now_tick = now_ms / kTickMs;
    // One turn of slots holds every entry: older ticks need no second look.
    if (now_tick > next_tick_ + kSlotCount) next_tick_ = now_tick - kSlotCount;
    // Every slot of the ticks passed since the last look, but no slot twice.
    while (armed_count_ > 0 && next_tick_ <= now_tick) {
        TimerEntry& head = slots_[next_tick_ % kSlotCount];
        for (TimerEntry* entry = head.next; entry != &head; entry = entry->next) {
            if (entry->deadline_ms <= now_ms) {
                unlink(*entry);
                return entry;
            }
        }
        // Entries left in the slot are due in a later turn, or later in this
        // tick: a tick still running is looked at again next time.
        if (next_tick_ == now_tick) break;
        ++next_tick_;
    }
    if (armed_count_ == 0) next_tick_ = now_tick;
    return nullptr;
}

}  // namespace sitepack
