#include "pe/pe_image_editor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/little_endian.h"
#include "base/number_parse.h"

namespace sitepack::pe {
namespace {

// DOS header.
constexpr std::uint64_t kNewHeaderPointerOffset = 0x3C;  // e_lfanew
// COFF file header (20 bytes) behind the 4-byte signature.
constexpr std::uint64_t kSignatureSize = 4;
constexpr std::uint64_t kNumberOfSectionsOffset = 2;
constexpr std::uint64_t kPointerToSymbolTableOffset = 8;
constexpr std::uint64_t kNumberOfSymbolsOffset = 12;
constexpr std::uint64_t kSizeOfOptionalHeaderOffset = 16;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kSymbolRecordSize = 18;
// Optional header.
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint64_t kSizeOfInitializedDataOffset = 8;
constexpr std::uint64_t kFileAlignmentOffset = 36;
constexpr std::uint64_t kSizeOfImageOffset = 56;
constexpr std::uint64_t kPe32DirectoryCountOffset = 92;
constexpr std::uint64_t kPe32PlusDirectoryCountOffset = 108;
constexpr std::uint64_t kDirectoryEntrySize = 8;
// Section header (40 bytes).
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kSectionNameSize = 8;
constexpr std::uint64_t kVirtualSizeOffset = 8;
constexpr std::uint64_t kVirtualAddressOffset = 12;
constexpr std::uint64_t kSizeOfRawDataOffset = 16;
constexpr std::uint64_t kPointerToRawDataOffset = 20;

// The loaded section is sized in whole pages whatever SectionAlignment says.
constexpr std::uint32_t kPageSize = 4096;

constexpr std::string_view kDataSectionName = "z_fdata";
constexpr std::string_view kRelocationSectionName = ".reloc";

struct SectionHeader {
    std::uint64_t at = 0;  // file offset of the 40-byte header
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_pointer = 0;
};

// Where the COFF string table starts, when the image has one it can reach.
struct StringTable {
    std::optional<std::uint64_t> start;
};

// x rounded up to a multiple of `alignment`, computed wide so that it cannot
// wrap. For the powers of two a valid image holds this is the usual mask
// rounding; an alignment of 0 is taken as 1.
std::uint64_t align_forward(std::uint64_t x, std::uint32_t alignment) {
    if (alignment == 0) return x;
    return (x + alignment - 1) / alignment * alignment;
}

Result<SectionHeader> read_section_header(const LittleEndianReader& image, std::uint64_t at) {
    if (!image.contains(at, kSectionHeaderSize)) return ErrorCode::EndOfStream;
    SectionHeader header;
    header.at = at;
    header.virtual_size = *image.u32(at + kVirtualSizeOffset);
    header.virtual_address = *image.u32(at + kVirtualAddressOffset);
    header.raw_size = *image.u32(at + kSizeOfRawDataOffset);
    header.raw_pointer = *image.u32(at + kPointerToRawDataOffset);
    return header;
}

// The bytes of `field` up to its first zero byte (all of it when there is none).
std::string_view up_to_zero(std::span<const std::uint8_t> field) {
    std::size_t length = 0;
    while (length < field.size() && field[length] != 0) ++length;
    return {reinterpret_cast<const char*>(field.data()), length};
}

// Whether the section whose 8-byte name field is at `at` is called `wanted`.
// A long name that cannot be read (no string table, a table whose recorded end
// lies beyond the image, an offset outside it, no terminator) does not match.
bool section_has_name(const LittleEndianReader& image, std::uint64_t at, const StringTable& strings,
                      std::string_view wanted) {
    const std::span<const std::uint8_t> field = *image.bytes(at, kSectionNameSize);
    if (field[0] != '/') return up_to_zero(field) == wanted;

    // A long name is "/" and the decimal offset of the name in the string table.
    const std::optional<std::uint64_t> offset = parse_plain_decimal(up_to_zero(field.subspan(1)));
    if (!offset || !strings.start) return false;
    const Result<std::uint32_t> table_size = image.u32(*strings.start);
    if (!table_size || *offset >= *table_size) return false;
    // The whole table, as far as its size field says, must lie in the image.
    const Result<std::span<const std::uint8_t>> table = image.bytes(*strings.start, *table_size);
    if (!table) return false;
    const std::span<const std::uint8_t> rest = table->subspan(static_cast<std::size_t>(*offset));
    const std::string_view name = up_to_zero(rest);
    if (name.size() == rest.size()) return false;  // runs off the end of the table
    return name == wanted;
}

// The first section called `wanted`, walking the table from its first entry.
Result<std::optional<SectionHeader>> find_section(const LittleEndianReader& image, std::uint64_t table,
                                                  std::uint16_t count, const StringTable& strings,
                                                  std::string_view wanted) {
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t at = table + index * kSectionHeaderSize;
        const SectionHeader header = TRY(read_section_header(image, at));
        if (section_has_name(image, at, strings, wanted)) return std::optional<SectionHeader>(header);
    }
    return std::optional<SectionHeader>();
}

// Everything the edit writes, worked out before the first byte changes.
struct EditPlan {
    std::uint64_t size_of_initialized_data_at = 0;
    std::uint32_t size_of_initialized_data = 0;
    std::uint64_t size_of_image_at = 0;
    std::uint32_t size_of_image = 0;
    std::uint64_t directory_at = 0;
    std::uint32_t directory_count = 0;
    SectionHeader data;                  // `z_fdata`
    SectionHeader relocations;           // `.reloc`
    std::uint32_t new_raw_size = 0;      // `z_fdata` in the file: the section image, file-aligned
    std::uint32_t new_virtual_size = 0;  // `z_fdata` in memory: the raw size in whole pages
    std::uint32_t raw_delta = 0;         // modulo 2^32, like every header field it is added to
    std::uint32_t virtual_delta = 0;     // how far `.reloc` and what follows move in memory
    std::uint32_t new_relocation_pointer = 0;
    std::uint64_t section_image_end = 0;  // in the edited file
    std::uint64_t new_length = 0;         // of the edited file
};

Result<EditPlan> plan_edit(std::span<const std::uint8_t> buffer, std::uint64_t image_length,
                           std::uint64_t section_image_size) {
    if (image_length > buffer.size()) return ErrorCode::ExecutableSrcBufferTooSmall;
    const LittleEndianReader image(buffer.first(static_cast<std::size_t>(image_length)));
    EditPlan plan;

    const std::uint32_t signature_at = TRY(image.u32(kNewHeaderPointerOffset));
    const std::span<const std::uint8_t> signature = TRY(image.bytes(signature_at, kSignatureSize));
    static constexpr std::uint8_t kSignature[kSignatureSize] = {'P', 'E', 0, 0};
    if (std::memcmp(signature.data(), kSignature, kSignatureSize) != 0) return ErrorCode::InvalidCoffMagic;

    const std::uint64_t coff = std::uint64_t{signature_at} + kSignatureSize;
    if (!image.contains(coff, kCoffHeaderSize)) return ErrorCode::EndOfStream;
    const std::uint16_t section_count = *image.u16(coff + kNumberOfSectionsOffset);
    const std::uint32_t symbol_table = *image.u32(coff + kPointerToSymbolTableOffset);
    const std::uint32_t symbol_count = *image.u32(coff + kNumberOfSymbolsOffset);
    const std::uint16_t optional_header_size = *image.u16(coff + kSizeOfOptionalHeaderOffset);
    if (optional_header_size == 0) return ErrorCode::MissingPEHeader;

    const std::uint64_t optional = coff + kCoffHeaderSize;
    const std::uint16_t magic = TRY(image.u16(optional));
    const std::uint64_t directory_count_at =
        optional + (magic == kPe32Magic ? kPe32DirectoryCountOffset : kPe32PlusDirectoryCountOffset);
    plan.directory_at = directory_count_at + 4;
    plan.directory_count = TRY(image.u32(directory_count_at));
    if (!image.contains(plan.directory_at, std::uint64_t{plan.directory_count} * kDirectoryEntrySize)) {
        return ErrorCode::EndOfStream;
    }
    // The fields below all lie before NumberOfRvaAndSizes, which was in bounds.
    const std::uint32_t file_alignment = *image.u32(optional + kFileAlignmentOffset);
    plan.size_of_initialized_data_at = optional + kSizeOfInitializedDataOffset;
    plan.size_of_initialized_data = *image.u32(plan.size_of_initialized_data_at);
    plan.size_of_image_at = optional + kSizeOfImageOffset;
    plan.size_of_image = *image.u32(plan.size_of_image_at);

    StringTable strings;
    if (symbol_table != 0) strings.start = symbol_table + std::uint64_t{symbol_count} * kSymbolRecordSize;
    const std::uint64_t section_table = optional + optional_header_size;
    if (section_count == 0) return ErrorCode::NoFileDataSection;
    const std::optional<SectionHeader> data =
        TRY(find_section(image, section_table, section_count, strings, kDataSectionName));
    if (!data) return ErrorCode::NoFileDataSection;
    const std::optional<SectionHeader> relocations =
        TRY(find_section(image, section_table, section_count, strings, kRelocationSectionName));
    if (!relocations) return ErrorCode::NoRelocSection;
    plan.data = *data;
    plan.relocations = *relocations;

    const std::uint64_t new_raw_size = align_forward(section_image_size, file_alignment);
    const std::uint64_t new_virtual_size = align_forward(new_raw_size, kPageSize);
    if (new_virtual_size > UINT32_MAX) return ErrorCode::DataTooLargeForExecutable;
    plan.new_raw_size = static_cast<std::uint32_t>(new_raw_size);
    plan.new_virtual_size = static_cast<std::uint32_t>(new_virtual_size);
    if (plan.data.virtual_size > plan.new_virtual_size) return ErrorCode::NewSizeTooSmall;

    // Both sections' data must be part of the image read.
    if (!image.contains(plan.data.raw_pointer, plan.data.raw_size) ||
        !image.contains(plan.relocations.raw_pointer, plan.relocations.raw_size)) {
        return ErrorCode::EndOfStream;
    }
    // Every header the edit changes lies in front of the section image, and
    // `.reloc` behind `z_fdata`'s data, so that it can move back behind the
    // section image.
    const std::uint64_t data_end = std::uint64_t{plan.data.raw_pointer} + plan.data.raw_size;
    const std::uint64_t headers_end =
        std::max({plan.data.at + kSectionHeaderSize, plan.relocations.at + kSectionHeaderSize,
                  plan.directory_at + std::uint64_t{plan.directory_count} * kDirectoryEntrySize});
    if (headers_end > plan.data.raw_pointer || plan.relocations.raw_pointer < data_end) {
        return ErrorCode::CorruptedData;
    }

    plan.raw_delta = plan.new_raw_size - plan.data.raw_size;
    const std::uint32_t new_end = static_cast<std::uint32_t>(
        align_forward(std::uint32_t(plan.data.virtual_address + plan.new_raw_size), kPageSize));
    plan.virtual_delta = new_end - plan.relocations.virtual_address;

    // Every offset and size of the edited file is a 32-bit field.
    const std::uint64_t new_relocation_pointer =
        plan.relocations.raw_pointer - std::uint64_t{plan.data.raw_size} + plan.new_raw_size;
    plan.new_length = new_relocation_pointer + plan.relocations.raw_size;
    if (plan.new_length > UINT32_MAX) return ErrorCode::DataTooLargeForExecutable;
    plan.new_relocation_pointer = static_cast<std::uint32_t>(new_relocation_pointer);
    plan.section_image_end = std::uint64_t{plan.data.raw_pointer} + section_image_size;

    // The tail is built behind the image in the buffer.
    const std::uint64_t tail_length = plan.new_length - plan.section_image_end;
    if (tail_length > buffer.size() - image_length) return ErrorCode::ExecutableSrcBufferTooSmall;
    return plan;
}

}  // namespace

Result<EnlargedImage> make_room_for_section_image(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                                  std::uint64_t section_image_size) {
    const EditPlan plan = TRY(plan_edit(buffer, image_length, section_image_size));
    std::uint8_t* const bytes = buffer.data();

    // The tail: the rest of `z_fdata`'s file-aligned data behind the section
    // image, which keeps the bytes that lay there in the own file (zeros
    // beyond its end), then `.reloc` at its new place.
    std::uint8_t* const tail = bytes + image_length;
    const std::uint64_t padding = plan.new_relocation_pointer - plan.section_image_end;
    const std::uint64_t kept =
        plan.section_image_end >= image_length ? 0 : std::min(padding, image_length - plan.section_image_end);
    std::memcpy(tail, bytes + plan.section_image_end, kept);
    std::memset(tail + kept, 0, padding - kept);
    std::memcpy(tail + padding, bytes + plan.relocations.raw_pointer, plan.relocations.raw_size);

    // Directory entries at or above `z_fdata` (in practice the base-relocation
    // directory) follow `.reloc`; entries not in use hold 0 and stay so.
    for (std::uint64_t index = 0; index < plan.directory_count; ++index) {
        const std::uint64_t entry = plan.directory_at + index * kDirectoryEntrySize;
        const std::uint32_t address = load_u32_le(buffer, entry);
        if (address >= plan.data.virtual_address) {
            store_u32_le(buffer, entry, address + plan.virtual_delta);
        }
    }

    store_u32_le(buffer, plan.relocations.at + kPointerToRawDataOffset, plan.new_relocation_pointer);
    store_u32_le(buffer, plan.relocations.at + kVirtualAddressOffset,
                 plan.relocations.virtual_address + plan.virtual_delta);
    store_u32_le(buffer, plan.data.at + kSizeOfRawDataOffset, plan.new_raw_size);
    store_u32_le(buffer, plan.data.at + kVirtualSizeOffset, plan.new_virtual_size);
    store_u32_le(buffer, plan.size_of_image_at, plan.size_of_image + plan.virtual_delta);
    store_u32_le(buffer, plan.size_of_initialized_data_at, plan.size_of_initialized_data + plan.raw_delta);
    return EnlargedImage{plan.data.raw_pointer, section_image_size, image_length,
                         plan.new_length - plan.section_image_end};
}

}  // namespace sitepack::pe
