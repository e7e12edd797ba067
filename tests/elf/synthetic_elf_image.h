#pragma once
// Small ELF64 images built byte by byte for the editor tests, laid out like
// the native packer: `z_fdata` alone in the last loadable segment, followed
// in the file only by sections that are not loaded and the section header
// table.

#include <cstdint>
#include <string>
#include <vector>

namespace sitepack::test {

inline constexpr std::uint64_t kElfProgramTableAt = 64;
inline constexpr std::uint32_t kLoad = 1;  // PT_LOAD
inline constexpr std::uint32_t kNote = 4;  // PT_NOTE
inline constexpr std::uint32_t kGnuStack = 0x6474E551;
inline constexpr std::uint32_t kGnuRelro = 0x6474E552;
inline constexpr std::uint32_t kRead = 4, kWrite = 2, kExecute = 1;
inline constexpr std::uint32_t kProgBits = 1, kStrTab = 3, kNoteSection = 7, kNoBits = 8;
inline constexpr std::uint64_t kWriteFlag = 1, kAllocFlag = 2, kExecFlag = 4;

struct ElfSegment {
    std::uint32_t type = kLoad;
    std::uint32_t flags = kRead;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t file_size = 0;
    std::uint64_t memory_size = 0;
};

struct ElfSection {
    std::string name;
    std::uint32_t type = kProgBits;
    std::uint64_t flags = 0;
    std::uint64_t address = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // for the name table: set by build_elf_image
    std::uint64_t alignment = 1;
    std::uint8_t fill = 0;  // data byte i is fill + i (all zero for fill 0)
};

struct ElfImage {
    std::uint16_t type = 2;  // ET_EXEC
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;  // [0] is the null section
    std::uint16_t name_table_index = 0;
    std::uint64_t section_table_at = 0;
    std::uint64_t length = 0;

    std::uint64_t program_header_at(std::size_t index) const { return kElfProgramTableAt + 56 * index; }
    std::uint64_t section_header_at(std::size_t index) const { return section_table_at + 64 * index; }
    std::size_t section_index(const std::string& name) const {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (sections[i].name == name) return i;
        }
        return sections.size();
    }
    ElfSection& section(const std::string& name) { return sections.at(section_index(name)); }
};

inline void put_le(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint64_t get_le(const std::vector<std::uint8_t>& bytes, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
    return value;
}

// The names of the sections, in order, each followed by a zero byte, behind
// the empty name at offset 0; `offsets` receives each section's name offset.
inline std::string name_table_of(const ElfImage& image, std::vector<std::uint32_t>& offsets) {
    std::string names(1, '\0');
    offsets.assign(image.sections.size(), 0);
    for (std::size_t i = 1; i < image.sections.size(); ++i) {
        offsets[i] = static_cast<std::uint32_t>(names.size());
        names += image.sections[i].name;
        names += '\0';
    }
    return names;
}

// The file bytes of `image`, `image.length` long.
inline std::vector<std::uint8_t> build_elf_image(const ElfImage& image) {
    std::vector<std::uint8_t> bytes(image.length, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    for (std::size_t i = 0; i < sizeof ident; ++i) bytes.at(i) = ident[i];
    put_le(bytes, 16, image.type, 2);
    put_le(bytes, 18, 62, 2);  // x86-64
    put_le(bytes, 20, 1, 4);
    put_le(bytes, 24, 0x401000, 8);  // entry
    put_le(bytes, 32, kElfProgramTableAt, 8);
    put_le(bytes, 40, image.section_table_at, 8);
    put_le(bytes, 52, 64, 2);
    put_le(bytes, 54, 56, 2);
    put_le(bytes, 56, image.segments.size(), 2);
    put_le(bytes, 58, 64, 2);
    put_le(bytes, 60, image.sections.size(), 2);
    put_le(bytes, 62, image.name_table_index, 2);

    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const ElfSegment& segment = image.segments[i];
        const std::uint64_t at = image.program_header_at(i);
        put_le(bytes, at + 0, segment.type, 4);
        put_le(bytes, at + 4, segment.flags, 4);
        put_le(bytes, at + 8, segment.offset, 8);
        put_le(bytes, at + 16, segment.address, 8);
        put_le(bytes, at + 24, segment.address, 8);
        put_le(bytes, at + 32, segment.file_size, 8);
        put_le(bytes, at + 40, segment.memory_size, 8);
        put_le(bytes, at + 48, segment.type == kLoad ? 0x1000 : 8, 8);
    }

    std::vector<std::uint32_t> name_offsets;
    const std::string names = name_table_of(image, name_offsets);
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const ElfSection& section = image.sections[i];
        const bool is_name_table = i == image.name_table_index && i != 0;
        const std::uint64_t size = is_name_table ? names.size() : section.size;
        const std::uint64_t at = image.section_header_at(i);
        put_le(bytes, at + 0, name_offsets[i], 4);
        put_le(bytes, at + 4, section.type, 4);
        put_le(bytes, at + 8, section.flags, 8);
        put_le(bytes, at + 16, section.address, 8);
        put_le(bytes, at + 24, section.offset, 8);
        put_le(bytes, at + 32, size, 8);
        put_le(bytes, at + 48, section.alignment, 8);
        if (is_name_table) {
            for (std::size_t k = 0; k < names.size(); ++k)
                bytes.at(section.offset + k) = static_cast<std::uint8_t>(names[k]);
        } else if (section.type != kNoBits && section.fill != 0) {
            for (std::uint64_t k = 0; k < size; ++k)
                bytes.at(section.offset + k) = static_cast<std::uint8_t>(section.fill + k);
        }
    }
    return bytes;
}

// The image the expected-edit tests start from, 0x4300 bytes:
//   program headers at 64: R headers, RX .text, RW .data + .bss, RW z_fdata,
//   and a stack marker;
//   .text   0x401000, file 0x1000, 0x800 bytes
//   .data   0x402000, file 0x2000, 0x100 bytes; .bss behind it, 0x1000 bytes
//   z_fdata 0x404000, file 0x4000, 0x68 bytes (the empty record)
//   then, not loaded: .comment at 0x4068 (0x28 bytes), .note.tail at 0x40A0
//   (0x20 bytes, aligned to 32), .shstrtab at 0x40C0, and the section header
//   table at 0x4100 (8 headers).
inline ElfImage example_elf_image() {
    ElfImage image;
    image.segments = {
        {kLoad, kRead, 0, 0x400000, 0x158, 0x158},
        {kLoad, kRead | kExecute, 0x1000, 0x401000, 0x800, 0x800},
        {kLoad, kRead | kWrite, 0x2000, 0x402000, 0x100, 0x1100},
        {kLoad, kRead | kWrite, 0x4000, 0x404000, 0x68, 0x68},
        {kGnuStack, kRead | kWrite, 0, 0, 0, 0},
    };
    image.sections = {
        {"", 0, 0, 0, 0, 0, 0, 0},
        {".text", kProgBits, kAllocFlag | kExecFlag, 0x401000, 0x1000, 0x800, 16, 0xC3},
        {".data", kProgBits, kAllocFlag | kWriteFlag, 0x402000, 0x2000, 0x100, 32, 0x11},
        {".bss", kNoBits, kAllocFlag | kWriteFlag, 0x402100, 0x2100, 0x1000, 32, 0},
        {"z_fdata", kProgBits, kAllocFlag | kWriteFlag, 0x404000, 0x4000, 0x68, 8, 0},
        {".comment", kProgBits, 0x30, 0, 0x4068, 0x28, 1, 0x41},
        {".note.tail", kNoteSection, 0, 0, 0x40A0, 0x20, 32, 0x5A},
        {".shstrtab", kStrTab, 0, 0, 0x40C0, 0, 1, 0},
    };
    image.name_table_index = 7;
    image.section_table_at = 0x4100;
    image.length = 0x4300;
    return image;
}

}  // namespace sitepack::test
