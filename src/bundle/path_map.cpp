/*
 * Builds a length-sorted path map from collected pairs and answers lookups through PathMapView. A
 * built map and a relocated section image share the same 16-byte slice layout, so one set of loads
 * reads both. build_path_map copies the slice descriptors, sorts them by key length, and then
 * fills the length index. lookup uses that index to jump to the first key of the query's length
 * and scans only that run of keys.
 */
#include "bundle/path_map.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/little_endian.h"
#include "bundle/key_length_sort.h"

namespace sitepack {
namespace {

// A built map's ByteSlice arrays are already in the stored 16-byte form on
// this 64-bit little-endian target, so one lookup reads both kinds of map
// through the same loads.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(std::uintptr_t) == 8 && sizeof(const std::uint8_t*) == 8);
static_assert(sizeof(ByteSlice) == kStoredSliceSize);
static_assert(offsetof(ByteSlice, data) == 0 && offsetof(ByteSlice, size) == 8);

// A map's count, positions and key lengths are 32-bit.
constexpr std::uint64_t kMaxEntries = 0xFFFFFFFF;
// The length index has max key length + 1 entries, which must stay 32-bit.
constexpr std::uint64_t kMaxKeyLength = 0xFFFFFFFE;

template <typename T>
std::span<const std::uint8_t> bytes_of(const T* items, std::size_t count) {
    return {reinterpret_cast<const std::uint8_t*>(items), count * sizeof(T)};
}

// Entry `position` starts at byte position * 16: the address as a u64, then the length as a u64.
ByteSlice load_slice(std::span<const std::uint8_t> array, std::uint32_t position) {
    const std::size_t offset = static_cast<std::size_t>(position) * kStoredSliceSize;
    const std::uint64_t address = load_u64_le(array, offset);
    const std::uint64_t length = load_u64_le(array, offset + 8);
    return {reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address)), length};
}

}  // namespace

ByteSlice PathMapView::key(std::uint32_t position) const { return load_slice(key_array, position); }

ByteSlice PathMapView::value(std::uint32_t position) const { return load_slice(value_array, position); }

// Entry `length` is the u32 at byte length * 4. Callers keep length within max key length, so the
// read stays inside the index.
std::uint32_t PathMapView::first_position_of_length(std::uint32_t length) const {
    return load_u32_le(length_index, static_cast<std::size_t>(length) * 4);
}

std::optional<ByteSlice> lookup(const PathMapView& map, ByteSlice query) {
    // The length bounds also keep first_position_of_length inside the index.
    if (map.count == 0 || query.size < map.min_key_length || query.size > map.max_key_length) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(query.size);
    for (std::uint32_t i = map.first_position_of_length(length); i < map.count; ++i) {
        const ByteSlice key = map.key(i);
        // Keys are sorted by length, so the first longer key ends the run of keys of the query's
        // length.
        if (key.size != length) return std::nullopt;
        // The memcmp is skipped for length 0, so an empty key's data pointer, which may be null,
        // is never read.
        if (length == 0 || std::memcmp(key.data, query.data, length) == 0) return map.value(i);
    }
    return std::nullopt;
}

std::optional<ByteSlice> lookup(const PathMap& map, ByteSlice query) { return lookup(map.view(), query); }

// The ByteSlice arrays are exposed as raw bytes, which the asserts above pin to the stored form.
// The empty map gives empty spans and keeps kEmptyMapMinKeyLength.
PathMapView PathMap::view() const {
    PathMapView view;
    view.key_array = bytes_of(keys_.get(), count_);
    view.value_array = bytes_of(values_.get(), count_);
    view.length_index = bytes_of(length_index_.get(), length_index_count());
    view.count = count_;
    view.min_key_length = min_key_length_;
    view.max_key_length = max_key_length_;
    return view;
}

Result<PathMap> build_path_map(std::span<const SlicePair> pairs) {
    // Also covers count * 16 not fitting in 64 bits (2^60 pairs or more).
    if (pairs.size() > kMaxEntries) return ErrorCode::OutOfMemory;
    PathMap map;
    if (pairs.empty()) return map;
    const std::size_t count = pairs.size();

    map.keys_.reset(new (std::nothrow) ByteSlice[count]);
    map.values_.reset(new (std::nothrow) ByteSlice[count]);
    map.input_positions_.reset(new (std::nothrow) std::uint32_t[count]);
    if (!map.keys_ || !map.values_ || !map.input_positions_) return ErrorCode::OutOfMemory;

    // Every accepted length is at most 0xFFFFFFFE, so any key pulls min below this start value.
    std::uint64_t min_length = kEmptyMapMinKeyLength;
    std::uint64_t max_length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        map.keys_[i] = pairs[i].key;
        map.values_[i] = pairs[i].value;
        map.input_positions_[i] = static_cast<std::uint32_t>(i);
        const std::uint64_t length = pairs[i].key.size;
        // Returning here frees the arrays already allocated, since the map and its unique_ptrs go
        // out of scope.
        if (length > kMaxKeyLength) return ErrorCode::OutOfMemory;
        if (length < min_length) min_length = length;
        if (length > max_length) max_length = length;
    }
    sort_by_key_length({map.keys_.get(), count}, {map.values_.get(), count}, {map.input_positions_.get(), count});

    map.count_ = static_cast<std::uint32_t>(count);
    map.min_key_length_ = static_cast<std::uint32_t>(min_length);
    map.max_key_length_ = static_cast<std::uint32_t>(max_length);

    // max_length is at most 0xFFFFFFFE, so max_length + 1 still fits in 32 bits.
    const std::size_t index_count = static_cast<std::size_t>(max_length) + 1;
    map.length_index_.reset(new (std::nothrow) std::uint32_t[index_count]);
    if (!map.length_index_) return ErrorCode::OutOfMemory;
    std::uint32_t position = 0;
    for (std::size_t length = 0; length < index_count; ++length) {
        while (map.keys_[position].size < length) ++position;
        map.length_index_[length] = position;
    }
    return map;
}

}  // namespace sitepack
