#include "bundle/section_image.h"

#include <cassert>
#include <cstring>
#include <new>
#include <optional>

#include "base/little_endian.h"

namespace sitepack {
namespace {

using Layout = FileDataSection;

// The stored layout written out as structures, only to pin the offsets above;
// the bytes themselves are always read and written with little-endian loads
// and stores.
struct StoredMapImage {
    std::uint64_t entries;
    std::uint64_t length_index;
    std::uint32_t length_index_count;
    std::uint32_t min_key_length;
    std::uint32_t max_key_length;
    std::uint32_t padding;
};
struct StoredRecord {
    std::uint64_t payload_size;
    StoredMapImage file_map;
    StoredMapImage alias_map;
    ListenAddress default_listen_address;
    std::uint8_t populated;
    std::uint8_t serving_flags;
    std::uint8_t padding[2];
};
struct StoredEntries {
    std::uint64_t keys;
    std::uint64_t values;
    std::uint32_t count;
    std::uint32_t padding;
};
static_assert(sizeof(StoredMapImage) == Layout::kMapImageSize);
static_assert(offsetof(StoredMapImage, entries) == Layout::kMapEntriesOffset);
static_assert(offsetof(StoredMapImage, length_index) == Layout::kMapLengthIndexOffset);
static_assert(offsetof(StoredMapImage, length_index_count) == Layout::kMapLengthIndexCountOffset);
static_assert(offsetof(StoredMapImage, min_key_length) == Layout::kMapMinKeyLengthOffset);
static_assert(offsetof(StoredMapImage, max_key_length) == Layout::kMapMaxKeyLengthOffset);
static_assert(sizeof(StoredRecord) == Layout::kRecordSize);
static_assert(offsetof(StoredRecord, payload_size) == Layout::kPayloadSizeOffset);
static_assert(offsetof(StoredRecord, file_map) == Layout::kFileMapOffset);
static_assert(offsetof(StoredRecord, alias_map) == Layout::kAliasMapOffset);
static_assert(offsetof(StoredRecord, default_listen_address) == Layout::kListenAddressOffset);
static_assert(offsetof(StoredRecord, populated) == Layout::kPopulatedFlagOffset);
static_assert(offsetof(StoredRecord, serving_flags) == Layout::kServingFlagsOffset);
static_assert(sizeof(StoredEntries) == Layout::kEntriesRecordSize);
static_assert(offsetof(StoredEntries, keys) == Layout::kEntriesKeysOffset);
static_assert(offsetof(StoredEntries, values) == Layout::kEntriesValuesOffset);
static_assert(offsetof(StoredEntries, count) == Layout::kEntriesCountOffset);
static_assert(alignof(ListenAddress) == 1 && sizeof(ListenAddress) == 28);
static_assert(sizeof(std::size_t) == 8 && sizeof(std::uintptr_t) == 8);
static_assert(Layout::kMaxPayloadSize == 0xFEBFFF97);

// The 24-byte entries record plus the most padding the items of one map can
// need (8 + 4 + 8 + 8).
constexpr std::uint64_t kPayloadPerMap = 52;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::uint64_t map_payload_size(const PathMap& map) {
    std::uint64_t size = kPayloadPerMap + 32 * std::uint64_t{map.count()} + 4 * std::uint64_t{map.length_index_count()};
    for (std::uint32_t i = 0; i < map.count(); ++i) {
        size = saturating_add(size, map.keys()[i].size);
        size = saturating_add(size, map.values()[i].size);
    }
    return size;
}

// Hands out payload space in order; an item of 0 bytes reserves nothing.
// The bytes it skips to align an item, and the unused tail, are zeroed, so
// equal inputs give equal images whatever the memory held before.
class BumpAllocator {
public:
    BumpAllocator(std::span<std::uint8_t> section, std::size_t begin) : section_(section), cursor_(begin) {}

    // The offset of `size` bytes at the next multiple of `alignment`, or
    // nullopt when they would pass the end.
    std::optional<std::size_t> allocate(std::size_t size, std::size_t alignment) {
        if (size == 0) return cursor_;
        const std::size_t start = (cursor_ + alignment - 1) / alignment * alignment;
        if (start > section_.size() || size > section_.size() - start) return std::nullopt;
        std::memset(section_.data() + cursor_, 0, start - cursor_);
        cursor_ = start + size;
        return start;
    }

    void clear_rest() { std::memset(section_.data() + cursor_, 0, section_.size() - cursor_); }

private:
    std::span<std::uint8_t> section_;
    std::size_t cursor_;
};

void store_slice(std::span<std::uint8_t> section, std::size_t offset, std::uint64_t address, std::uint64_t length) {
    store_u64_le(section, offset, address);
    store_u64_le(section, offset + 8, length);
}

// Copies `bytes` into the payload and returns their section offset.
std::optional<std::size_t> place_bytes(std::span<std::uint8_t> section, BumpAllocator& payload, ByteSlice bytes) {
    const std::optional<std::size_t> at = payload.allocate(static_cast<std::size_t>(bytes.size), 1);
    if (at && bytes.size != 0) std::memcpy(section.data() + *at, bytes.data, static_cast<std::size_t>(bytes.size));
    return at;
}

// Writes one map behind the record and its 32-byte image at `image_offset`.
// Value bytes are copied, unless `value_places` is given: then they are only
// reserved, and the place of entry i's value is stored at
// value_places[input position of entry i].
Status serialise_map(std::span<std::uint8_t> section, BumpAllocator& payload, const PathMap& map,
                     std::size_t image_offset, std::span<std::span<std::uint8_t>> value_places) {
    const std::size_t count = map.count();
    const std::optional<std::size_t> entries = payload.allocate(Layout::kEntriesRecordSize, 8);
    if (!entries) return ErrorCode::OutOfMemory;
    const std::optional<std::size_t> length_index = payload.allocate(4 * std::size_t{map.length_index_count()}, 4);
    if (!length_index) return ErrorCode::OutOfMemory;
    const std::optional<std::size_t> key_array = payload.allocate(kStoredSliceSize * count, 8);
    if (!key_array) return ErrorCode::OutOfMemory;
    const std::optional<std::size_t> value_array = payload.allocate(kStoredSliceSize * count, 8);
    if (!value_array) return ErrorCode::OutOfMemory;

    for (std::size_t i = 0; i < count; ++i) {
        const ByteSlice key = map.keys()[i];
        const ByteSlice value = map.values()[i];
        const std::optional<std::size_t> key_bytes = place_bytes(section, payload, key);
        if (!key_bytes) return ErrorCode::OutOfMemory;
        std::optional<std::size_t> value_bytes;
        if (value_places.empty()) {
            value_bytes = place_bytes(section, payload, value);
        } else {
            value_bytes = payload.allocate(static_cast<std::size_t>(value.size), 1);
            if (value_bytes) {
                value_places[map.input_positions()[i]] =
                    section.subspan(*value_bytes, static_cast<std::size_t>(value.size));
            }
        }
        if (!value_bytes) return ErrorCode::OutOfMemory;
        store_slice(section, *key_array + i * kStoredSliceSize, *key_bytes, key.size);
        store_slice(section, *value_array + i * kStoredSliceSize, *value_bytes, value.size);
    }
    for (std::uint32_t length = 0; length < map.length_index_count(); ++length) {
        store_u32_le(section, *length_index + 4 * std::size_t{length}, map.length_index()[length]);
    }
    store_u64_le(section, *entries + Layout::kEntriesKeysOffset, *key_array);
    store_u64_le(section, *entries + Layout::kEntriesValuesOffset, *value_array);
    store_u32_le(section, *entries + Layout::kEntriesCountOffset, map.count());
    store_u32_le(section, *entries + Layout::kEntriesCountOffset + 4, 0);  // padding

    store_u64_le(section, image_offset + Layout::kMapEntriesOffset, *entries);
    store_u64_le(section, image_offset + Layout::kMapLengthIndexOffset, *length_index);
    store_u32_le(section, image_offset + Layout::kMapLengthIndexCountOffset, map.length_index_count());
    store_u32_le(section, image_offset + Layout::kMapMinKeyLengthOffset, map.min_key_length());
    store_u32_le(section, image_offset + Layout::kMapMaxKeyLengthOffset, map.max_key_length());
    return Status::success();
}

// The record and payload of a section whose first byte is `section`.
std::span<std::uint8_t> whole_section(std::uint8_t* section) {
    const std::uint64_t payload_size = load_u64_le({section, Layout::kRecordSize}, Layout::kPayloadSizeOffset);
    return {section, Layout::kRecordSize + static_cast<std::size_t>(payload_size)};
}

void add_base(std::span<std::uint8_t> section, std::size_t offset, std::uint64_t base) {
    store_u64_le(section, offset, load_u64_le(section, offset) + base);
}

void relocate_map(std::span<std::uint8_t> section, std::size_t image_offset, std::uint64_t base) {
    const std::size_t entries = load_u64_le(section, image_offset + Layout::kMapEntriesOffset);
    add_base(section, image_offset + Layout::kMapEntriesOffset, base);
    add_base(section, image_offset + Layout::kMapLengthIndexOffset, base);

    const std::size_t key_array = load_u64_le(section, entries + Layout::kEntriesKeysOffset);
    const std::size_t value_array = load_u64_le(section, entries + Layout::kEntriesValuesOffset);
    const std::uint32_t count = load_u32_le(section, entries + Layout::kEntriesCountOffset);
    add_base(section, entries + Layout::kEntriesKeysOffset, base);
    add_base(section, entries + Layout::kEntriesValuesOffset, base);
    for (std::size_t i = 0; i < count; ++i) {
        add_base(section, key_array + i * kStoredSliceSize, base);
        add_base(section, value_array + i * kStoredSliceSize, base);
    }
}

// Part of the section, or nothing for an item of size 0 (whose stored offset
// is never followed).
std::span<const std::uint8_t> section_part(std::span<const std::uint8_t> section, std::size_t offset,
                                          std::size_t size) {
    if (size == 0) return {};
    return section.subspan(offset, size);
}

PathMapView relocated_map_view(std::span<const std::uint8_t> section, std::size_t image_offset, std::uint64_t base) {
    const std::size_t entries = load_u64_le(section, image_offset + Layout::kMapEntriesOffset) - base;
    const std::size_t length_index = load_u64_le(section, image_offset + Layout::kMapLengthIndexOffset) - base;
    const std::uint32_t length_index_count = load_u32_le(section, image_offset + Layout::kMapLengthIndexCountOffset);
    const std::uint32_t count = load_u32_le(section, entries + Layout::kEntriesCountOffset);

    PathMapView view;
    view.count = count;
    view.min_key_length = load_u32_le(section, image_offset + Layout::kMapMinKeyLengthOffset);
    view.max_key_length = load_u32_le(section, image_offset + Layout::kMapMaxKeyLengthOffset);
    view.length_index = section_part(section, length_index, 4 * std::size_t{length_index_count});
    if (count != 0) {
        const std::size_t key_array = load_u64_le(section, entries + Layout::kEntriesKeysOffset) - base;
        const std::size_t value_array = load_u64_le(section, entries + Layout::kEntriesValuesOffset) - base;
        view.key_array = section_part(section, key_array, kStoredSliceSize * count);
        view.value_array = section_part(section, value_array, kStoredSliceSize * count);
    }
    return view;
}

}  // namespace

std::uint64_t section_payload_size(const PathMap& files, const PathMap& aliases) {
    return saturating_add(map_payload_size(files), map_payload_size(aliases));
}

Result<std::uint64_t> section_image_size(const PathMap& files, const PathMap& aliases) {
    const std::uint64_t payload_size = section_payload_size(files, aliases);
    if (!payload_fits_executable(payload_size)) return ErrorCode::DataTooLargeForExecutable;
    return Layout::kRecordSize + payload_size;
}

Result<std::vector<std::span<std::uint8_t>>> lay_out_section_image(std::span<std::uint8_t> section,
                                                                  const PathMap& files, const PathMap& aliases,
                                                                  const ListenAddress& default_address,
                                                                  std::uint8_t serving_flags) {
    const std::uint64_t size = TRY(section_image_size(files, aliases));
    assert(section.size() == size);
    const std::uint64_t payload_size = size - Layout::kRecordSize;

    std::vector<std::span<std::uint8_t>> file_places;
    try {
        file_places.resize(files.count());
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }

    std::memset(section.data(), 0, Layout::kRecordSize);
    store_u64_le(section, Layout::kPayloadSizeOffset, payload_size);
    std::memcpy(section.data() + Layout::kListenAddressOffset, default_address.bytes.data(),
                default_address.bytes.size());
    section[Layout::kPopulatedFlagOffset] = 1;
    section[Layout::kServingFlagsOffset] = serving_flags;

    BumpAllocator payload(section, Layout::kRecordSize);
    TRY(serialise_map(section, payload, files, Layout::kFileMapOffset, file_places));
    TRY(serialise_map(section, payload, aliases, Layout::kAliasMapOffset, {}));
    payload.clear_rest();
    return file_places;
}

bool section_is_populated(const std::uint8_t* section) { return section[Layout::kPopulatedFlagOffset] != 0; }

void relocate_section_image(std::uint8_t* section) {
    if (!section_is_populated(section)) return;
    const std::span<std::uint8_t> whole = whole_section(section);
    const auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(section));
    relocate_map(whole, Layout::kFileMapOffset, base);
    relocate_map(whole, Layout::kAliasMapOffset, base);
}

EmbeddedBundle embedded_bundle(std::uint8_t* relocated_section) {
    const std::span<std::uint8_t> whole = whole_section(relocated_section);
    const auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(relocated_section));
    EmbeddedBundle bundle;
    bundle.files = relocated_map_view(whole, Layout::kFileMapOffset, base);
    bundle.aliases = relocated_map_view(whole, Layout::kAliasMapOffset, base);
    // ListenAddress is 28 bytes with alignment 1 and no other state: the
    // record's bytes are the object the option parser edits in place.
    bundle.default_listen_address =
        reinterpret_cast<ListenAddress*>(relocated_section + Layout::kListenAddressOffset);
    bundle.serving_flags = relocated_section[Layout::kServingFlagsOffset];
    return bundle;
}

}  // namespace sitepack
