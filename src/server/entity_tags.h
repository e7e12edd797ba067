#pragma once
// Strong entity tags of the served files. A tag is made from a file's bytes
// alone (the first 16 bytes of their SHA-256 digest, base64url, quoted), so
// the same bytes give the same tag in every pack, in both products and in
// every copy of a pod. Start-up reads no file: each tag is computed the first
// time it is asked for and then kept, and a warming thread computes the rest
// in the background, largest files first, so that no loop has to hash a large
// file while a client waits. Every loop asks from its own thread; each tag is
// computed once.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "bundle/path_map.h"

namespace sitepack {

class EntityTags {
public:
    // '"', 22 base64url characters for 16 bytes, '"'.
    static constexpr std::size_t kTagLength = 24;

    EntityTags() = default;  // the tags of an empty map

    // A slot for every entry of `files`, none computed. Reads no file bytes;
    // fails only with OutOfMemory.
    static Result<EntityTags> for_files(const PathMapView& files);

    // The tag of the file at `position` in the map, computed now when no
    // thread has done so yet (a thread computing it is waited for).
    // Absent only when hashing failed. Callable from any thread; the text
    // stays valid as long as the table.
    std::optional<std::string_view> tag(std::uint32_t position) const;

    // Computes every tag not yet computed, largest files first, until all
    // are done or `stop` is set.
    void warm(const std::atomic<bool>& stop) const;

    std::uint32_t count() const { return files_.count; }

private:
    enum class SlotState : std::uint8_t { Empty, Computing, Ready, Failed };
    struct Slot {
        std::atomic<SlotState> state{SlotState::Empty};
        std::array<char, kTagLength> text{};
    };

    // Computes the tag into its slot unless another thread has claimed it.
    void compute(std::uint32_t position) const;

    PathMapView files_;
    std::unique_ptr<Slot[]> slots_;
};

// The tag text of `bytes`, as EntityTags gives it; fails where the system's
// hash does.
Result<std::array<char, EntityTags::kTagLength>> entity_tag_of(ByteSlice bytes);

// A thread that warms a table's tags from its construction until its
// destruction (which stops and joins it).
class TagWarmer {
public:
    explicit TagWarmer(const EntityTags& tags);
    ~TagWarmer();
    TagWarmer(const TagWarmer&) = delete;
    TagWarmer& operator=(const TagWarmer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sitepack
