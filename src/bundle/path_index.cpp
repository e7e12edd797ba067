#include "bundle/path_index.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <new>

namespace sitepack {
namespace {

constexpr std::uint64_t kWordMultiplier = 0x9E3779B97F4A7C15;
constexpr std::uint64_t kFinalMultiplier = 0xD6E8FEB86659FD93;

std::uint64_t mix_word(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * kWordMultiplier;
    return hash ^ (hash >> 32);
}

// Where the probe run for `query` ends: the position of its entry, or nothing
// at the first empty slot. Counts the slots examined into `probes`.
std::optional<std::uint32_t> find_position(const IndexedPathMap& indexed, ByteSlice query, std::size_t& probes) {
    probes = 0;
    const PathMapView& map = indexed.map;
    if (map.count == 0) return std::nullopt;
    assert(std::has_single_bit(indexed.slots.size()) && indexed.slots.size() > map.count);
    // Outside the stored lengths nothing can match; a query longer than any
    // key is not even hashed.
    if (query.size < map.min_key_length || query.size > map.max_key_length) return std::nullopt;
    const std::size_t mask = indexed.slots.size() - 1;
    for (std::size_t slot = path_hash(query) & mask;; slot = (slot + 1) & mask) {
        ++probes;
        const std::uint32_t position = indexed.slots[slot];
        if (position == kEmptyIndexSlot) return std::nullopt;
        if (map.key(position) == query) return position;
    }
}

}  // namespace

// Eight bytes at a time, each folded in with a multiply; the tail is loaded
// zero-padded and the length goes into the start value, so "a" and "a\0"
// differ. A final multiply spreads every input bit into the low bits that
// choose the slot. Keys are paths fixed at packing time, so there is no seed:
// a query cannot lengthen a probe run, whose longest length is fixed when the
// index is built.
std::uint64_t path_hash(ByteSlice key) {
    std::uint64_t hash = key.size * kWordMultiplier;
    std::uint64_t offset = 0;
    for (; key.size - offset >= 8; offset += 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data + offset, 8);
        hash = mix_word(hash, word);
    }
    if (offset != key.size) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data + offset, static_cast<std::size_t>(key.size - offset));
        hash = mix_word(hash, word);
    }
    hash ^= hash >> 29;
    hash *= kFinalMultiplier;
    return hash ^ (hash >> 32);
}

std::optional<ByteSlice> lookup(const IndexedPathMap& indexed, ByteSlice query) {
    std::size_t probes;
    const std::optional<std::uint32_t> position = find_position(indexed, query, probes);
    if (!position) return std::nullopt;
    return indexed.map.value(*position);
}

std::optional<std::uint32_t> lookup_position(const IndexedPathMap& indexed, ByteSlice query) {
    std::size_t probes;
    return find_position(indexed, query, probes);
}

std::size_t lookup_probe_count(const IndexedPathMap& indexed, ByteSlice query) {
    std::size_t probes;
    static_cast<void>(find_position(indexed, query, probes));
    return probes;
}

std::size_t default_index_slot_count(std::uint32_t entry_count) {
    if (entry_count == 0) return 0;
    return std::bit_ceil(2 * static_cast<std::size_t>(entry_count));
}

Result<PathIndex> build_path_index(const PathMapView& map) {
    return build_path_index(map, default_index_slot_count(map.count));
}

Result<PathIndex> build_path_index(const PathMapView& map, std::size_t slot_count) {
    PathIndex index;
    index.map_ = map;
    if (map.count == 0) {
        if (slot_count != 0) return ErrorCode::InvalidArgument;
        return index;
    }
    if (!std::has_single_bit(slot_count) || slot_count <= map.count) return ErrorCode::InvalidArgument;

    index.slots_.reset(new (std::nothrow) std::uint32_t[slot_count]);
    if (!index.slots_) return ErrorCode::OutOfMemory;
    index.slot_count_ = slot_count;
    std::memset(index.slots_.get(), 0xFF, slot_count * sizeof(std::uint32_t));
    static_assert(kEmptyIndexSlot == 0xFFFFFFFF);

    // Entries go in by position. Equal keys start their probe at the same
    // slot and nothing is ever removed, so of a key stored twice the entry
    // placed first sits earlier in the run and is the one a lookup finds, as
    // with the map's own lookup. No key is compared while building.
    const std::size_t mask = slot_count - 1;
    for (std::uint32_t position = 0; position < map.count; ++position) {
        std::size_t slot = path_hash(map.key(position)) & mask;
        while (index.slots_[slot] != kEmptyIndexSlot) slot = (slot + 1) & mask;
        index.slots_[slot] = position;
    }
    return index;
}

}  // namespace sitepack
