#include "server/entity_tags.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "platform/sha256.h"

namespace sitepack {
namespace {

constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 16 bytes give 21 characters of 6 bits and one of the last 2 bits.
std::array<char, EntityTags::kTagLength> tag_text(const platform::Sha256Digest& digest) {
    std::array<char, EntityTags::kTagLength> text{};
    text.front() = '"';
    text.back() = '"';
    std::size_t out = 1;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        bits = bits << 8 | digest[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            text[out++] = kBase64Url[(bits >> held) & 0x3F];
        }
    }
    text[out++] = kBase64Url[(bits << (6 - held)) & 0x3F];
    return text;
}

}  // namespace

Result<std::array<char, EntityTags::kTagLength>> entity_tag_of(ByteSlice bytes) {
    const platform::Sha256Digest digest = TRY(platform::sha256({bytes.data, static_cast<std::size_t>(bytes.size)}));
    return tag_text(digest);
}

Result<EntityTags> EntityTags::for_files(const PathMapView& files) {
    EntityTags tags;
    tags.files_ = files;
    if (files.count == 0) return tags;
    tags.slots_.reset(new (std::nothrow) Slot[files.count]);
    if (!tags.slots_) return ErrorCode::OutOfMemory;
    return tags;
}

void EntityTags::compute(std::uint32_t position) const {
    Slot& slot = slots_[position];
    SlotState expected = SlotState::Empty;
    if (!slot.state.compare_exchange_strong(expected, SlotState::Computing, std::memory_order_acq_rel)) return;
    const Result<std::array<char, kTagLength>> text = entity_tag_of(files_.value(position));
    if (text) slot.text = *text;
    slot.state.store(text ? SlotState::Ready : SlotState::Failed, std::memory_order_release);
}

std::optional<std::string_view> EntityTags::tag(std::uint32_t position) const {
    Slot& slot = slots_[position];
    SlotState state = slot.state.load(std::memory_order_acquire);
    if (state == SlotState::Empty) {
        compute(position);
        state = slot.state.load(std::memory_order_acquire);
    }
    // Another thread is hashing this file: rare (only when two ask at once,
    // or the warming thread got there first) and short, so a plain poll
    // serves better than a wake-up that every computation would pay for.
    while (state == SlotState::Computing) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        state = slot.state.load(std::memory_order_acquire);
    }
    if (state != SlotState::Ready) return std::nullopt;
    return std::string_view(slot.text.data(), slot.text.size());
}

void EntityTags::warm(const std::atomic<bool>& stop) const {
    std::vector<std::uint32_t> order;
    try {
        order.resize(files_.count);
    } catch (const std::bad_alloc&) {
        return;  // the tags are still computed on first use
    }
    for (std::uint32_t i = 0; i < files_.count; ++i) order[i] = i;
    // Small files are hashed in no time when first asked for; a large one
    // would hold its loop, so those go first.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return files_.value(a).size > files_.value(b).size; });
    for (const std::uint32_t position : order) {
        if (stop.load(std::memory_order_relaxed)) return;
        compute(position);
    }
}

TagWarmer::TagWarmer(const EntityTags& tags) : thread_([this, &tags] { tags.warm(stop_); }) {}

TagWarmer::~TagWarmer() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

}  // namespace sitepack
