#pragma once
// The read-only map from a byte-string path to a byte slice: the file map
// ("/" + relative path -> contents) and the alias map (directory or link path
// -> a file map key). Keys are sorted by length and a length index gives, for
// every length L up to the longest key, the position of the first key at least
// L bytes long, so a lookup compares only keys of the query's length.
//
//   const PathMap files = TRY(build_path_map(bundle_files));
//   std::optional<ByteSlice> body = lookup(files.view(), ByteSlice::of("/index.html"));

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/result.h"

namespace sitepack {

// Key and value arrays hold 16 bytes per entry, the form the section image
// stores: the address of the first byte (u64) and the length (u64).
inline constexpr std::size_t kStoredSliceSize = 16;
inline constexpr std::uint32_t kEmptyMapMinKeyLength = 0xFFFFFFFF;

// A map to look up, wherever it lies: a built PathMap (PathMap::view) or a
// map inside a relocated section image (embedded_bundle).
struct PathMapView {
    std::span<const std::uint8_t> key_array;     // count stored slices
    std::span<const std::uint8_t> value_array;   // count stored slices
    std::span<const std::uint8_t> length_index;  // length index count u32 positions
    std::uint32_t count = 0;
    std::uint32_t min_key_length = kEmptyMapMinKeyLength;
    std::uint32_t max_key_length = 0;

    std::uint32_t length_index_count() const { return static_cast<std::uint32_t>(length_index.size() / 4); }
    // The key and value at `position` < count.
    ByteSlice key(std::uint32_t position) const;
    ByteSlice value(std::uint32_t position) const;
    // Length index entry `length` <= max key length: the position of the
    // first key at least that long.
    std::uint32_t first_position_of_length(std::uint32_t length) const;
};

// The value stored under `query`, or nullopt. Compares only keys whose length
// is the query's; a found value of length 0 is a hit. Never fails.
std::optional<ByteSlice> lookup(const PathMapView& map, ByteSlice query);

// A map built from collected pairs. It owns its slice arrays and length
// index but not the bytes the slices point at, which must outlive it.
class PathMap {
public:
    PathMap() = default;  // the empty map

    std::uint32_t count() const { return count_; }
    std::uint32_t min_key_length() const { return min_key_length_; }
    std::uint32_t max_key_length() const { return max_key_length_; }
    // max key length + 1; 0 for the empty map.
    std::uint32_t length_index_count() const { return count_ == 0 ? 0 : max_key_length_ + 1; }

    std::span<const ByteSlice> keys() const { return {keys_.get(), count_}; }
    std::span<const ByteSlice> values() const { return {values_.get(), count_}; }
    std::span<const std::uint32_t> length_index() const { return {length_index_.get(), length_index_count()}; }

    PathMapView view() const;

private:
    friend Result<PathMap> build_path_map(std::span<const SlicePair> pairs);

    std::unique_ptr<ByteSlice[]> keys_;
    std::unique_ptr<ByteSlice[]> values_;
    std::unique_ptr<std::uint32_t[]> length_index_;
    std::uint32_t count_ = 0;
    std::uint32_t min_key_length_ = kEmptyMapMinKeyLength;
    std::uint32_t max_key_length_ = 0;
};

// Builds a map from `pairs` in collection order, copying only the slice
// descriptors. Keys are ordered by length; equal lengths keep their input
// order when there are 24 pairs or fewer. Fails with OutOfMemory, leaving
// nothing allocated, when memory runs out or the pairs do not fit the map's
// 32-bit fields: 2^32 pairs or more (refused before anything is allocated)
// or a key of 2^32 - 1 bytes or more.
Result<PathMap> build_path_map(std::span<const SlicePair> pairs);

// lookup(map.view(), query).
std::optional<ByteSlice> lookup(const PathMap& map, ByteSlice query);

}  // namespace sitepack
