#include "bundle/section_image.h"

#include <cassert>
#include <cstring>
#include <new>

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

// One stretch of the section image laid out in memory, from section offset
// `base` on. Hands out space in order; an item of 0 bytes reserves nothing.
// The bytes it skips to align an item are zero, so equal inputs give equal
// images. Growing may throw std::bad_alloc.
class SectionPart {
public:
    SectionPart(std::vector<std::uint8_t>& bytes, std::uint64_t base) : bytes_(bytes), base_(base) {}

    std::uint64_t cursor() const { return base_ + bytes_.size(); }

    // The section offset of `size` bytes at the next multiple of `alignment`.
    std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) {
        if (size == 0) return cursor();
        const std::uint64_t start = (cursor() + alignment - 1) / alignment * alignment;
        bytes_.resize(static_cast<std::size_t>(start + size - base_));
        return start;
    }

    // Zeros up to section offset `end`.
    void extend_to(std::uint64_t end) { bytes_.resize(static_cast<std::size_t>(end - base_)); }

    // The part's bytes, indexed by section offset minus base().
    std::span<std::uint8_t> bytes() { return bytes_; }
    std::uint64_t base() const { return base_; }

private:
    std::vector<std::uint8_t>& bytes_;
    std::uint64_t base_;
};

void store_slice(SectionPart& part, std::uint64_t offset, std::uint64_t address, std::uint64_t length) {
    store_u64_le(part.bytes(), offset - part.base(), address);
    store_u64_le(part.bytes(), offset - part.base() + 8, length);
}

// Lays out one map: its tables go into `part`, its 32-byte image into the
// record (the first bytes of `front`) at `image_offset`, and each entry's key and value follow the tables,
// back to back. With `value_places` empty (the alias map) the key and value
// bytes are copied into `part` as well. Otherwise (the file map) they are only
// placed behind it, and value_places[input position of entry i] receives the
// section offset of entry i's value. Returns the section offset behind the
// last entry.
std::uint64_t serialise_map(SectionPart& part, std::vector<std::uint8_t>& front, const PathMap& map,
                            std::size_t image_offset, std::span<std::uint64_t> value_places) {
    const std::uint64_t count = map.count();
    const std::uint64_t entries = part.allocate(Layout::kEntriesRecordSize, 8);
    const std::uint64_t length_index = part.allocate(4 * std::uint64_t{map.length_index_count()}, 4);
    const std::uint64_t key_array = part.allocate(kStoredSliceSize * count, 8);
    const std::uint64_t value_array = part.allocate(kStoredSliceSize * count, 8);

    const bool copy_entries = value_places.empty();
    std::uint64_t cursor = part.cursor();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ByteSlice key = map.keys()[i];
        const ByteSlice value = map.values()[i];
        std::uint64_t key_at = cursor;
        std::uint64_t value_at = cursor + key.size;
        if (copy_entries) {
            key_at = part.allocate(key.size, 1);
            if (key.size != 0) std::memcpy(part.bytes().data() + (key_at - part.base()), key.data, key.size);
            value_at = part.allocate(value.size, 1);
            if (value.size != 0) std::memcpy(part.bytes().data() + (value_at - part.base()), value.data, value.size);
        } else {
            value_places[map.input_positions()[i]] = value_at;
        }
        cursor = value_at + value.size;
        store_slice(part, key_array + i * kStoredSliceSize, key_at, key.size);
        store_slice(part, value_array + i * kStoredSliceSize, value_at, value.size);
    }
    for (std::uint32_t length = 0; length < map.length_index_count(); ++length) {
        store_u32_le(part.bytes(), length_index - part.base() + 4 * std::uint64_t{length}, map.length_index()[length]);
    }
    const std::span<std::uint8_t> entries_record =
        part.bytes().subspan(entries - part.base(), Layout::kEntriesRecordSize);
    store_u64_le(entries_record, Layout::kEntriesKeysOffset, key_array);
    store_u64_le(entries_record, Layout::kEntriesValuesOffset, value_array);
    store_u32_le(entries_record, Layout::kEntriesCountOffset, map.count());
    store_u32_le(entries_record, Layout::kEntriesCountOffset + 4, 0);  // padding

    // Taken only now: `front` may be the part that grew.
    const std::span<std::uint8_t> record = std::span(front).first(Layout::kRecordSize);
    store_u64_le(record, image_offset + Layout::kMapEntriesOffset, entries);
    store_u64_le(record, image_offset + Layout::kMapLengthIndexOffset, length_index);
    store_u32_le(record, image_offset + Layout::kMapLengthIndexCountOffset, map.length_index_count());
    store_u32_le(record, image_offset + Layout::kMapMinKeyLengthOffset, map.min_key_length());
    store_u32_le(record, image_offset + Layout::kMapMaxKeyLengthOffset, map.max_key_length());
    return cursor;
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
    if (payload_size > Layout::kMaxPayloadSize) return ErrorCode::DataTooLargeForExecutable;
    return Layout::kRecordSize + payload_size;
}

Result<SectionLayout> lay_out_section_image(const PathMap& files, const PathMap& aliases,
                                            const ListenAddress& default_address, std::uint8_t serving_flags) {
    const std::uint64_t size = TRY(section_image_size(files, aliases));
    const std::uint64_t payload_size = size - Layout::kRecordSize;

    SectionLayout layout;
    layout.size = size;
    try {
        layout.file_places.resize(files.count());
        layout.front.resize(Layout::kRecordSize);
        const std::span<std::uint8_t> record = std::span(layout.front).first(Layout::kRecordSize);
        store_u64_le(record, Layout::kPayloadSizeOffset, payload_size);
        std::memcpy(record.data() + Layout::kListenAddressOffset, default_address.bytes.data(),
                    default_address.bytes.size());
        record[Layout::kPopulatedFlagOffset] = 1;
        record[Layout::kServingFlagsOffset] = serving_flags;

        SectionPart front(layout.front, 0);
        const std::uint64_t files_end =
            serialise_map(front, layout.front, files, Layout::kFileMapOffset, layout.file_places);
        SectionPart back(layout.back, files_end);
        serialise_map(back, layout.front, aliases, Layout::kAliasMapOffset, {});
        // The payload size allows for the most padding; the unused tail is zero.
        if (back.cursor() > size) return ErrorCode::OutOfMemory;
        back.extend_to(size);
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
    return layout;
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
    bundle.default_listen_address = reinterpret_cast<ListenAddress*>(relocated_section + Layout::kListenAddressOffset);
    bundle.serving_flags = relocated_section[Layout::kServingFlagsOffset];
    return bundle;
}

}  // namespace sitepack
