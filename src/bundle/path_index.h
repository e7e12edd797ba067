#pragma once
// A hash index over a path map, built once at serving start-up over the map
// where it lies (the relocated section), so that a lookup costs one hash of
// the query and, on average, about one key comparison, however many keys
// share the query's length. The map itself is not changed: the index is an
// open-addressing table of entry positions beside it, with linear probing.
//
//   const PathIndex index = TRY(build_path_index(embedded.files));
//   std::optional<ByteSlice> body = lookup(index.view(), ByteSlice::of("/index.html"));

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/result.h"
#include "bundle/path_map.h"

namespace sitepack {

// A slot that holds no entry. Entry positions are below the map's count,
// which is at most 0xFFFFFFFF, so no position takes this value.
inline constexpr std::uint32_t kEmptyIndexSlot = 0xFFFFFFFF;

// A map and its index, as lookups use them. Both are borrowed: the map's
// arrays and the index's slots must outlive the view.
struct IndexedPathMap {
    PathMapView map;
    // A power of two of slots, more than the map's entries (so every probe
    // sequence meets an empty slot), each an entry position or
    // kEmptyIndexSlot. Empty for an empty map.
    std::span<const std::uint32_t> slots;
};

// The value stored under `query`, or nullopt; the same answer as the map's
// own lookup, also for an empty key and for a key stored twice (the entry
// placed first wins). A found value of length 0 is a hit. Never fails.
std::optional<ByteSlice> lookup(const IndexedPathMap& indexed, ByteSlice query);

// The position in the map of the entry stored under `query` (the one
// lookup() gives the value of), or nullopt. Never fails.
std::optional<std::uint32_t> lookup_position(const IndexedPathMap& indexed, ByteSlice query);

// The number of slots a lookup of `query` examines, empty slot included: 1
// when it goes straight to the entry or to an empty slot. For measuring how
// well the hash spreads a set of keys.
std::size_t lookup_probe_count(const IndexedPathMap& indexed, ByteSlice query);

// The hash that places a key; the same for equal byte strings.
std::uint64_t path_hash(ByteSlice key);

// The slot table of one map. Owns its slots (4 bytes each, at most 16 bytes
// per entry with the default size); borrows the map.
class PathIndex {
public:
    PathIndex() = default;  // the index of the empty map

    IndexedPathMap view() const { return {map_, {slots_.get(), slot_count_}}; }
    std::size_t slot_count() const { return slot_count_; }

private:
    friend Result<PathIndex> build_path_index(const PathMapView& map, std::size_t slot_count);

    PathMapView map_;
    std::unique_ptr<std::uint32_t[]> slots_;
    std::size_t slot_count_ = 0;
};

// The default table size: the smallest power of two at least twice the
// entry count (0 for an empty map).
std::size_t default_index_slot_count(std::uint32_t entry_count);

// Indexes every entry of `map` in a table of the default size. Reads each
// key once; fails only with OutOfMemory.
Result<PathIndex> build_path_index(const PathMapView& map);

// The same with `slot_count` slots: a power of two greater than the entry
// count (or 0 for an empty map), else InvalidArgument. A small table makes
// keys share probe runs, which is how tests reach colliding hashes.
Result<PathIndex> build_path_index(const PathMapView& map, std::size_t slot_count);

}  // namespace sitepack
