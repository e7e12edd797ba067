#pragma once
// The contents of the `z_fdata` section: the 104-byte FileDataSection record
// followed by a payload holding the file map and the alias map with every key,
// path and file byte they refer to. The packer builds the image with
// section-relative offsets; a generated executable relocates it in place once
// at start-up and then looks paths up where they lie.
//
// Record (all integers little-endian, offsets from the section's first byte):
//   0x00 u64 payload size (bytes reserved behind the record)
//   0x08 file map:  u64 entries offset, u64 length index offset,
//                   u32 length index count, u32 min key length,
//                   u32 max key length, 4 bytes padding
//   0x28 alias map: the same 32 bytes
//   0x48 default ListenAddress (28 bytes)
//   0x64 u8 populated flag (0 in the packer, 1 in a generated executable)
//   0x65 u8 serving flags (kAppFallbackFlag; 0 when packed without options)
//   0x66 2 bytes padding
// Payload, for the file map and then the alias map, each item at the next
// multiple of its alignment: entries record (24 bytes, 8-aligned: u64 key
// array offset, u64 value array offset, u32 count, 4 bytes padding); length
// index (u32 each, 4-aligned, none for an empty map); key array and value
// array (16 bytes per entry, 8-aligned: u64 offset, u64 length); then for each
// entry its key bytes and its value bytes, back to back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/listen_address.h"
#include "base/result.h"
#include "bundle/path_map.h"

namespace sitepack {

struct FileDataSection {
    static constexpr std::size_t kRecordSize = 104;
    static constexpr std::size_t kPayloadSizeOffset = 0x00;
    static constexpr std::size_t kFileMapOffset = 0x08;
    static constexpr std::size_t kAliasMapOffset = 0x28;
    static constexpr std::size_t kListenAddressOffset = 0x48;
    static constexpr std::size_t kPopulatedFlagOffset = 0x64;
    static constexpr std::size_t kServingFlagsOffset = 0x65;

    // The 32-byte image of a map inside the record.
    static constexpr std::size_t kMapEntriesOffset = 0x00;
    static constexpr std::size_t kMapLengthIndexOffset = 0x08;
    static constexpr std::size_t kMapLengthIndexCountOffset = 0x10;
    static constexpr std::size_t kMapMinKeyLengthOffset = 0x14;
    static constexpr std::size_t kMapMaxKeyLengthOffset = 0x18;
    static constexpr std::size_t kMapImageSize = 32;

    // The 24-byte entries record inside the payload.
    static constexpr std::size_t kEntriesKeysOffset = 0x00;
    static constexpr std::size_t kEntriesValuesOffset = 0x08;
    static constexpr std::size_t kEntriesCountOffset = 0x10;
    static constexpr std::size_t kEntriesRecordSize = 24;

    // Offsets and sizes are 64-bit; the image formats set their own limits.
    static constexpr std::uint64_t kMaxPayloadSize = UINT64_MAX - kRecordSize;
    static constexpr std::size_t kSectionAlignment = 4096;
};

// A serving flag: a GET or HEAD that finds nothing and whose last path
// segment has no "." is answered with "/index.html" (a client-side app's
// routes).
inline constexpr std::uint8_t kAppFallbackFlag = 0x01;

// The number of payload bytes the two maps need: for each map
// 52 + 32 * count + 4 * length index count + all key and value lengths.
// Saturates at UINT64_MAX instead of wrapping.
std::uint64_t section_payload_size(const PathMap& files, const PathMap& aliases);

// The size of the whole section image (the 104-byte record and the payload),
// or DataTooLargeForExecutable when it cannot be counted in 64 bits. Whether
// an executable can carry it is the image editor's to say (a PE image cannot
// carry 4 GiB; an ELF image can).
Result<std::uint64_t> section_image_size(const PathMap& files, const PathMap& aliases);

// The section image of a generated executable, laid out from the sizes alone
// (all offsets are relative to its first byte): every byte but the file map's
// values, which packing copies from the files into their places. In section
// order the image is `front` (the record with populated flag 1 and the
// default address and `serving_flags`, and the file map's tables), then for each entry of the
// file map in map order its key and the room for its value, back to back,
// then `back` (the alias map with its keys and values, and the zero tail).
struct SectionLayout {
    std::uint64_t size = 0;  // section_image_size
    std::vector<std::uint8_t> front;
    std::vector<std::uint8_t> back;  // the last back.size() bytes of the image
    // Element i is the offset of the value of pair i of the list the file map
    // was built from; the value's size is the pair's.
    std::vector<std::uint64_t> file_places;
};

// Lays out the image of `files`, `aliases` and `default_address`; memory
// grows with the number and length of the paths, never with the files'
// contents. Padding is zero. Fails with DataTooLargeForExecutable or
// OutOfMemory.
Result<SectionLayout> lay_out_section_image(const PathMap& files, const PathMap& aliases,
                                            const ListenAddress& default_address, std::uint8_t serving_flags = 0);

// Whether the record at the start of `section` is populated: the bytes of a
// generated executable (serving mode), not the packer's own all-zero record.
bool section_is_populated(const std::uint8_t* section);

// Turns every section-relative offset of both maps in the section that starts
// at `section` into an address, in place. Call once, before any lookup; the
// image is trusted and the call cannot fail. A record whose populated flag is
// 0 (the packer's own, all zero) is left untouched.
void relocate_section_image(std::uint8_t* section);

// What serving mode uses of a relocated section: the two maps and the default
// listen address, which the option parser overwrites in place.
struct EmbeddedBundle {
    PathMapView files;
    PathMapView aliases;
    ListenAddress* default_listen_address = nullptr;
    std::uint8_t serving_flags = 0;
};

// The maps and the address of the relocated section starting at
// `relocated_section`, which must carry a populated record.
EmbeddedBundle embedded_bundle(std::uint8_t* relocated_section);

}  // namespace sitepack
