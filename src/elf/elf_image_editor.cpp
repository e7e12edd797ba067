#include "elf/elf_image_editor.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "base/little_endian.h"

namespace sitepack::elf {
namespace {

// ELF header (ELF64).
constexpr std::uint64_t kElfHeaderSize = 64;
constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint64_t kClassAt = 4;          // EI_CLASS
constexpr std::uint64_t kEncodingAt = 5;       // EI_DATA
constexpr std::uint64_t kIdentVersionAt = 6;   // EI_VERSION
constexpr std::uint64_t kTypeAt = 16;          // e_type
constexpr std::uint64_t kMachineAt = 18;       // e_machine
constexpr std::uint64_t kVersionAt = 20;       // e_version
constexpr std::uint64_t kProgramTableAt = 32;  // e_phoff
constexpr std::uint64_t kSectionTableAt = 40;  // e_shoff
constexpr std::uint64_t kProgramEntrySizeAt = 54;
constexpr std::uint64_t kProgramCountAt = 56;
constexpr std::uint64_t kSectionEntrySizeAt = 58;
constexpr std::uint64_t kSectionCountAt = 60;
constexpr std::uint64_t kNameTableIndexAt = 62;  // e_shstrndx
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint32_t kCurrentVersion = 1;
constexpr std::uint16_t kExecutableType = 2;           // ET_EXEC
constexpr std::uint16_t kPositionIndependentType = 3;  // ET_DYN
constexpr std::uint16_t kMachineX86_64 = 62;

// Program header (56 bytes).
constexpr std::uint64_t kProgramHeaderSize = 56;
constexpr std::uint64_t kSegmentTypeAt = 0;
constexpr std::uint64_t kSegmentFlagsAt = 4;
constexpr std::uint64_t kSegmentOffsetAt = 8;
constexpr std::uint64_t kSegmentAddressAt = 16;
constexpr std::uint64_t kSegmentFileSizeAt = 32;
constexpr std::uint64_t kSegmentMemorySizeAt = 40;
constexpr std::uint32_t kLoadableSegment = 1;  // PT_LOAD
constexpr std::uint32_t kWritableSegment = 2;  // PF_W
constexpr std::uint32_t kReadableSegment = 4;  // PF_R

// Section header (64 bytes).
constexpr std::uint64_t kSectionHeaderSize = 64;
constexpr std::uint64_t kSectionNameAt = 0;
constexpr std::uint64_t kSectionTypeAt = 4;
constexpr std::uint64_t kSectionFlagsAt = 8;
constexpr std::uint64_t kSectionAddressAt = 16;
constexpr std::uint64_t kSectionOffsetAt = 24;
constexpr std::uint64_t kSectionSizeAt = 32;
constexpr std::uint64_t kSectionAlignmentAt = 48;
constexpr std::uint32_t kStringTableType = 3;  // SHT_STRTAB
constexpr std::uint32_t kNoBitsType = 8;       // SHT_NOBITS: occupies no file bytes
constexpr std::uint64_t kAllocatedFlag = 2;    // SHF_ALLOC: loaded

// The section header table holds 8-byte fields: it stays 8-aligned.
constexpr std::uint64_t kSectionTableAlignment = 8;

constexpr std::string_view kDataSectionName = "z_fdata";

struct SectionHeader {
    std::uint64_t at = 0;  // file offset of the header
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t address = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t alignment = 0;

    bool has_file_bytes() const { return type != kNoBitsType && size != 0; }
    bool loaded() const { return (flags & kAllocatedFlag) != 0 && size != 0; }
};

struct SegmentHeader {
    std::uint64_t at = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t file_size = 0;
    std::uint64_t memory_size = 0;
};

// Callers check that the whole header lies in the image first.
SectionHeader read_section_header(const LittleEndianReader& image, std::uint64_t at) {
    SectionHeader header;
    header.at = at;
    header.name = *image.u32(at + kSectionNameAt);
    header.type = *image.u32(at + kSectionTypeAt);
    header.flags = *image.u64(at + kSectionFlagsAt);
    header.address = *image.u64(at + kSectionAddressAt);
    header.offset = *image.u64(at + kSectionOffsetAt);
    header.size = *image.u64(at + kSectionSizeAt);
    header.alignment = *image.u64(at + kSectionAlignmentAt);
    return header;
}

SegmentHeader read_segment_header(const LittleEndianReader& image, std::uint64_t at) {
    SegmentHeader header;
    header.at = at;
    header.type = *image.u32(at + kSegmentTypeAt);
    header.flags = *image.u32(at + kSegmentFlagsAt);
    header.offset = *image.u64(at + kSegmentOffsetAt);
    header.address = *image.u64(at + kSegmentAddressAt);
    header.file_size = *image.u64(at + kSegmentFileSizeAt);
    header.memory_size = *image.u64(at + kSegmentMemorySizeAt);
    return header;
}

// Whether [a, a + a_size) and [b, b + b_size) share a byte; the ranges are
// known not to wrap.
bool ranges_overlap(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size) {
    return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
}

bool is_power_of_two(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The image's tables, as the ELF header places them.
struct Tables {
    std::uint64_t program_at = 0;
    std::uint16_t program_count = 0;
    std::uint64_t section_at = 0;
    std::uint16_t section_count = 0;
    std::uint16_t name_table_index = 0;

    std::uint64_t program_size() const { return std::uint64_t{program_count} * kProgramHeaderSize; }
    std::uint64_t section_size() const { return std::uint64_t{section_count} * kSectionHeaderSize; }
    std::uint64_t section_header_at(std::uint64_t index) const { return section_at + index * kSectionHeaderSize; }
    std::uint64_t program_header_at(std::uint64_t index) const { return program_at + index * kProgramHeaderSize; }
};

// The ELF header: an x86-64 ELF64 little-endian executable with the standard
// entry sizes, and tables that lie inside the image.
Result<Tables> read_elf_header(const LittleEndianReader& image) {
    const std::span<const std::uint8_t> magic = TRY(image.bytes(0, sizeof kMagic));
    if (std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return ErrorCode::InvalidElfMagic;
    if (!image.contains(0, kElfHeaderSize)) return ErrorCode::EndOfStream;

    const std::uint16_t type = *image.u16(kTypeAt);
    if (*image.u8(kClassAt) != kClass64 || *image.u8(kEncodingAt) != kLittleEndian ||
        *image.u8(kIdentVersionAt) != kCurrentVersion || *image.u32(kVersionAt) != kCurrentVersion ||
        *image.u16(kMachineAt) != kMachineX86_64 || (type != kExecutableType && type != kPositionIndependentType) ||
        *image.u16(kProgramEntrySizeAt) != kProgramHeaderSize ||
        *image.u16(kSectionEntrySizeAt) != kSectionHeaderSize) {
        return ErrorCode::NotSupported;
    }

    Tables tables;
    tables.program_at = *image.u64(kProgramTableAt);
    tables.program_count = *image.u16(kProgramCountAt);
    tables.section_at = *image.u64(kSectionTableAt);
    tables.section_count = *image.u16(kSectionCountAt);
    tables.name_table_index = *image.u16(kNameTableIndexAt);
    if (!image.contains(tables.program_at, tables.program_size())) return ErrorCode::EndOfStream;
    if (tables.section_count == 0) return ErrorCode::NoFileDataSection;
    if (!image.contains(tables.section_at, tables.section_size())) return ErrorCode::EndOfStream;
    return tables;
}

// The section-name string table: a string table inside the image whose last
// byte is zero, so every name in it ends within it.
Result<std::span<const std::uint8_t>> read_name_table(const LittleEndianReader& image, const Tables& tables) {
    // Index 0 (SHN_UNDEF) says the sections have no names: none is `z_fdata`.
    if (tables.name_table_index == 0) return ErrorCode::NoFileDataSection;
    if (tables.name_table_index >= tables.section_count) return ErrorCode::InvalidStrtabSize;
    const SectionHeader header = read_section_header(image, tables.section_header_at(tables.name_table_index));
    if (header.type != kStringTableType || header.size == 0) return ErrorCode::InvalidStrtabSize;
    const std::span<const std::uint8_t> names = TRY(image.bytes(header.offset, header.size));
    if (names.back() != 0) return ErrorCode::InvalidStrtabSize;
    return names;
}

// A name offset outside the table gives no name, which matches nothing.
bool section_has_name(std::span<const std::uint8_t> names, std::uint32_t offset, std::string_view wanted) {
    if (offset >= names.size()) return false;
    const char* start = reinterpret_cast<const char*>(names.data() + offset);
    return std::string_view(start) == wanted;  // the table ends with a zero byte
}

// Everything the edit writes, worked out before the first byte changes.
struct EditPlan {
    std::uint64_t data_at = 0;   // file offset of `z_fdata`'s bytes; it stays
    std::uint64_t old_end = 0;   // first file byte behind `z_fdata` before the edit
    std::uint64_t new_size = 0;  // the section image's size
    std::uint64_t shift = 0;     // how far the bytes behind `z_fdata` move
    std::uint64_t padding = 0;   // zeros between the section image and the moved bytes
    std::uint64_t image_length = 0;
    std::uint64_t tail_length = 0;  // of the edited file, behind the section image
    std::uint64_t segment_at = 0;   // program header of `z_fdata`'s segment (does not move)
    std::uint64_t data_index = 0;   // `z_fdata`'s section index
    std::uint64_t old_section_table_at = 0;
    std::uint64_t new_section_table_at = 0;  // in the edited file
    std::uint16_t section_count = 0;
};

// The first section named `z_fdata`, after checking that every section's
// bytes lie inside the image.
Result<SectionHeader> find_data_section(const LittleEndianReader& image, const Tables& tables,
                                        std::span<const std::uint8_t> names) {
    std::optional<SectionHeader> found;
    for (std::uint64_t index = 0; index < tables.section_count; ++index) {
        const SectionHeader section = read_section_header(image, tables.section_header_at(index));
        // A section without file bytes still names a file position.
        if (section.offset > image.size()) return ErrorCode::EndOfStream;
        if (section.type != kNoBitsType && !image.contains(section.offset, section.size)) {
            return ErrorCode::EndOfStream;
        }
        if (!found && section_has_name(names, section.name, kDataSectionName)) found = section;
    }
    if (!found) return ErrorCode::NoFileDataSection;
    return *found;
}

// The loadable segments in ascending, non-overlapping address order with no
// more bytes in the file than in memory; returns the last one, which must be
// `z_fdata` alone, readable and writable. No other segment refers to file
// bytes at or behind `z_fdata`, or to its memory.
Result<SegmentHeader> check_segments(const LittleEndianReader& image, const Tables& tables, const SectionHeader& data) {
    std::optional<SegmentHeader> last_load;
    for (std::uint64_t index = 0; index < tables.program_count; ++index) {
        const SegmentHeader segment = read_segment_header(image, tables.program_header_at(index));
        if (!image.contains(segment.offset, segment.file_size)) return ErrorCode::EndOfStream;
        if (segment.address > UINT64_MAX - segment.memory_size) return ErrorCode::CorruptedData;
        if (segment.type != kLoadableSegment) continue;
        if (segment.file_size > segment.memory_size) return ErrorCode::CorruptedData;
        if (last_load && segment.address < last_load->address + last_load->memory_size) {
            return ErrorCode::CorruptedData;
        }
        last_load = segment;
    }
    if (!last_load) return ErrorCode::NotSupported;

    const SegmentHeader& segment = *last_load;
    const std::uint32_t read_write = kReadableSegment | kWritableSegment;
    if (segment.offset != data.offset || segment.address != data.address || segment.file_size != data.size ||
        segment.memory_size != data.size || (segment.flags & read_write) != read_write) {
        return ErrorCode::NotSupported;
    }

    for (std::uint64_t index = 0; index < tables.program_count; ++index) {
        const std::uint64_t at = tables.program_header_at(index);
        if (at == segment.at) continue;
        const SegmentHeader other = read_segment_header(image, at);
        if (other.file_size != 0 && other.offset + other.file_size > data.offset) return ErrorCode::NotSupported;
        if (ranges_overlap(other.address, other.memory_size, data.address, data.size)) return ErrorCode::NotSupported;
    }
    // The program header table is read from the first loadable segment at
    // start: it must stay where it is, in front of `z_fdata`.
    if (tables.program_at + tables.program_size() > data.offset) return ErrorCode::NotSupported;
    return segment;
}

// Checks the sections against `z_fdata` (nothing loaded in or behind it, no
// file bytes overlapping it) and returns the largest alignment among those
// behind it, which move.
Result<std::uint64_t> check_sections(const LittleEndianReader& image, const Tables& tables, const SectionHeader& data) {
    const std::uint64_t old_end = data.offset + data.size;
    std::uint64_t alignment = kSectionTableAlignment;
    for (std::uint64_t index = 0; index < tables.section_count; ++index) {
        const std::uint64_t at = tables.section_header_at(index);
        if (at == data.at) continue;
        const SectionHeader section = read_section_header(image, at);
        if (section.loaded() &&
            (section.address > UINT64_MAX - section.size || section.address + section.size > data.address)) {
            return ErrorCode::NotSupported;
        }
        // A section with bytes that starts in front of `z_fdata`'s end must
        // end in front of its start (one reaching into it or across it could
        // not move); a section behind it moves whole.
        if (section.offset < old_end) {
            if (section.has_file_bytes() && section.offset + section.size > data.offset)
                return ErrorCode::CorruptedData;
            continue;
        }
        if (section.alignment > 1) {
            if (!is_power_of_two(section.alignment)) return ErrorCode::CorruptedData;
            if (section.alignment > alignment) alignment = section.alignment;
        }
    }
    const std::uint64_t table_end = tables.section_at + tables.section_size();
    if (tables.section_at < old_end && table_end > data.offset) return ErrorCode::CorruptedData;
    return alignment;
}

Result<EditPlan> plan_edit(std::span<const std::uint8_t> buffer, std::uint64_t image_length,
                           std::uint64_t section_image_size) {
    if (image_length > buffer.size()) return ErrorCode::ExecutableSrcBufferTooSmall;
    const LittleEndianReader image(buffer.first(static_cast<std::size_t>(image_length)));

    const Tables tables = TRY(read_elf_header(image));
    const std::span<const std::uint8_t> names = TRY(read_name_table(image, tables));
    const SectionHeader data = TRY(find_data_section(image, tables, names));
    if (data.type == kNoBitsType || (data.flags & kAllocatedFlag) == 0) return ErrorCode::NotSupported;
    const SegmentHeader segment = TRY(check_segments(image, tables, data));
    const std::uint64_t tail_alignment = TRY(check_sections(image, tables, data));
    // Every header the edit changes in front of the section image lies there:
    // the program header table (with at least one loadable segment) ends in
    // front of `z_fdata`, so e_shoff, 8 bytes at 40, does as well.
    if (section_image_size < data.size) return ErrorCode::NewSizeTooSmall;

    EditPlan plan;
    plan.data_at = data.offset;
    plan.old_end = data.offset + data.size;
    plan.new_size = section_image_size;
    plan.image_length = image_length;
    plan.segment_at = segment.at;
    plan.data_index = (data.at - tables.section_at) / kSectionHeaderSize;
    plan.section_count = tables.section_count;
    plan.old_section_table_at = tables.section_at;

    // The bytes behind `z_fdata` move by the growth rounded up to a multiple
    // of their largest alignment, so that each keeps its alignment.
    const std::uint64_t growth = section_image_size - data.size;
    plan.padding = (tail_alignment - growth % tail_alignment) % tail_alignment;
    if (growth > UINT64_MAX - plan.padding) return ErrorCode::DataTooLargeForExecutable;
    plan.shift = growth + plan.padding;
    if (plan.shift > UINT64_MAX - image_length) return ErrorCode::DataTooLargeForExecutable;
    // Without bytes behind `z_fdata` the file ends with the section image.
    if (image_length > plan.old_end) {
        if (plan.padding > UINT64_MAX - (image_length - plan.old_end)) return ErrorCode::ExecutableSrcBufferTooSmall;
        plan.tail_length = plan.padding + (image_length - plan.old_end);
    }
    // The tail is built behind the image in the buffer.
    if (plan.tail_length > buffer.size() - image_length) return ErrorCode::ExecutableSrcBufferTooSmall;
    plan.new_section_table_at = tables.section_at >= plan.old_end ? tables.section_at + plan.shift : tables.section_at;
    return plan;
}

}  // namespace

Result<EnlargedImage> make_room_for_section_image(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                                  std::uint64_t section_image_size) {
    const EditPlan plan = TRY(plan_edit(buffer, image_length, section_image_size));
    std::uint8_t* const bytes = buffer.data();

    // The tail: zeros up to the moved bytes, then the bytes that were behind
    // `z_fdata`.
    if (plan.tail_length != 0) {
        std::memset(bytes + image_length, 0, plan.padding);
        std::memcpy(bytes + image_length + plan.padding, bytes + plan.old_end, image_length - plan.old_end);
    }
    // Where a byte of the edited file lies in the buffer: in the head, or in
    // the tail behind the section image.
    const std::uint64_t section_image_end = plan.data_at + plan.new_size;
    const auto in_buffer = [&](std::uint64_t at) {
        return at < plan.data_at ? at : image_length + (at - section_image_end);
    };

    // The headers, written where they are now: the section header table may
    // have moved with the tail.
    if (plan.new_section_table_at != plan.old_section_table_at) {
        store_u64_le(buffer, kSectionTableAt, plan.new_section_table_at);
    }
    for (std::uint64_t index = 0; index < plan.section_count; ++index) {
        const std::uint64_t offset_at =
            in_buffer(plan.new_section_table_at + index * kSectionHeaderSize + kSectionOffsetAt);
        const std::uint64_t offset = load_u64_le(buffer, offset_at);
        if (index != plan.data_index && offset >= plan.old_end) store_u64_le(buffer, offset_at, offset + plan.shift);
    }
    const std::uint64_t data_header_at = in_buffer(plan.new_section_table_at + plan.data_index * kSectionHeaderSize);
    store_u64_le(buffer, data_header_at + kSectionSizeAt, plan.new_size);
    store_u64_le(buffer, plan.segment_at + kSegmentFileSizeAt, plan.new_size);
    store_u64_le(buffer, plan.segment_at + kSegmentMemorySizeAt, plan.new_size);
    return EnlargedImage{plan.data_at, plan.new_size, image_length, plan.tail_length};
}

}  // namespace sitepack::elf
