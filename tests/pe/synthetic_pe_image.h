#pragma once
// Small PE images built byte by byte for the editor tests, laid out like the
// packer's own executable: `z_fdata` followed by a final `.reloc`.

#include <cstdint>
#include <string>
#include <vector>

namespace sitepack::test {

// Fixed places of the synthetic layout.
inline constexpr std::uint32_t kSignatureAt = 0x80;
inline constexpr std::uint32_t kCoffAt = kSignatureAt + 4;
inline constexpr std::uint32_t kOptionalAt = kCoffAt + 20;
inline constexpr std::uint32_t kSymbolTableAt = 0x300;
inline constexpr std::uint32_t kSymbolCount = 2;
inline constexpr std::uint32_t kStringTableAt = kSymbolTableAt + 18 * kSymbolCount;
inline constexpr std::uint32_t kBaseRelocationDirectory = 5;

struct SyntheticSection {
    std::string name;  // longer than 8 bytes: stored in the string table as "/<offset>"
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_pointer = 0;
    std::uint32_t characteristics = 0xC0000040;
    std::uint8_t fill = 0;   // raw data byte i is fill + i (all zero for fill 0)
    bool long_name = false;  // stored in the string table even when it would fit
};

struct SyntheticImage {
    bool pe32_plus = true;
    std::uint32_t file_alignment = 0x200;
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_initialized_data = 0;
    std::uint32_t directory[16][2] = {};  // VirtualAddress, Size
    std::vector<SyntheticSection> sections;
    std::uint32_t length = 0;

    std::uint32_t optional_header_size() const { return pe32_plus ? 0xF0 : 0xE0; }
    std::uint32_t section_table_at() const { return kOptionalAt + optional_header_size(); }
    std::uint32_t section_header_at(std::size_t index) const {
        return section_table_at() + 40 * static_cast<std::uint32_t>(index);
    }
    std::uint32_t directory_at() const { return kOptionalAt + (pe32_plus ? 112 : 96); }
};

inline void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
    return value;
}

// The file bytes of `image`, `image.length` long.
inline std::vector<std::uint8_t> build_image(const SyntheticImage& image) {
    std::vector<std::uint8_t> bytes(image.length, 0);
    bytes.at(0) = 'M';
    bytes.at(1) = 'Z';
    put32(bytes, 0x3C, kSignatureAt);
    bytes.at(kSignatureAt) = 'P';
    bytes.at(kSignatureAt + 1) = 'E';

    std::string strings;  // string table contents behind its 4-byte size
    put16(bytes, kCoffAt + 0, 0x8664);
    put16(bytes, kCoffAt + 2, static_cast<std::uint32_t>(image.sections.size()));
    put32(bytes, kCoffAt + 8, kSymbolTableAt);
    put32(bytes, kCoffAt + 12, kSymbolCount);
    put16(bytes, kCoffAt + 16, image.optional_header_size());

    put16(bytes, kOptionalAt, image.pe32_plus ? 0x20B : 0x10B);
    put32(bytes, kOptionalAt + 8, image.size_of_initialized_data);
    put32(bytes, kOptionalAt + 32, 0x1000);  // SectionAlignment
    put32(bytes, kOptionalAt + 36, image.file_alignment);
    put32(bytes, kOptionalAt + 56, image.size_of_image);
    put32(bytes, kOptionalAt + 60, 0x400);  // SizeOfHeaders
    put32(bytes, image.directory_at() - 4, 16);
    for (std::uint32_t i = 0; i < 16; ++i) {
        put32(bytes, image.directory_at() + 8 * i, image.directory[i][0]);
        put32(bytes, image.directory_at() + 8 * i + 4, image.directory[i][1]);
    }

    for (std::size_t index = 0; index < image.sections.size(); ++index) {
        const SyntheticSection& section = image.sections[index];
        const std::uint32_t at = image.section_header_at(index);
        std::string field = section.name;
        if (field.size() > 8 || section.long_name) {
            field.clear();
            field.push_back('/');
            field += std::to_string(4 + strings.size());
            strings += section.name;
            strings += '\0';
        }
        for (std::size_t i = 0; i < field.size(); ++i) bytes.at(at + i) = static_cast<std::uint8_t>(field[i]);
        put32(bytes, at + 8, section.virtual_size);
        put32(bytes, at + 12, section.virtual_address);
        put32(bytes, at + 16, section.raw_size);
        put32(bytes, at + 20, section.raw_pointer);
        put32(bytes, at + 36, section.characteristics);
        for (std::uint32_t i = 0; i < section.raw_size; ++i) {
            bytes.at(section.raw_pointer + i) = section.fill == 0 ? 0 : static_cast<std::uint8_t>(section.fill + i);
        }
    }

    put32(bytes, kStringTableAt, static_cast<std::uint32_t>(4 + strings.size()));
    for (std::size_t i = 0; i < strings.size(); ++i)
        bytes.at(kStringTableAt + 4 + i) = static_cast<std::uint8_t>(strings[i]);
    return bytes;
}

// The image most editor tests start from: FileAlignment 0x200, `z_fdata` at 0x20000
// (VirtualSize 0x68, raw 0x200 at 0x10000), `.reloc` at 0x21000 (raw 0x200 at
// 0x10200), SizeOfImage 0x22000, SizeOfInitializedData 0x8000, the
// base-relocation directory at 0x21000, 0x10400 bytes long. The directories
// in use below `z_fdata` are imports, exception data, debug, TLS and the
// import address table.
inline SyntheticImage example_image(bool pe32_plus) {
    SyntheticImage image;
    image.pe32_plus = pe32_plus;
    image.size_of_image = 0x22000;
    image.size_of_initialized_data = 0x8000;
    image.directory[1][0] = 0x3000;  // imports
    image.directory[1][1] = 0x64;
    image.directory[3][0] = 0x5000;  // exception data
    image.directory[3][1] = 0x30;
    image.directory[kBaseRelocationDirectory][0] = 0x21000;
    image.directory[kBaseRelocationDirectory][1] = 0x1A4;
    image.directory[6][0] = 0x6000;  // debug
    image.directory[6][1] = 0x1C;
    image.directory[9][0] = 0x7000;  // TLS
    image.directory[9][1] = 0x28;
    image.directory[12][0] = 0x3100;  // import address table
    image.directory[12][1] = 0x80;
    image.sections = {
        {".text", 0xF000, 0x1000, 0xF000, 0x400, 0x60000020, 0xC3},
        {".data", 0x200, 0x10000, 0x200, 0xF400, 0xC0000040, 0x11},
        {".idata", 0x400, 0x11000, 0x400, 0xF600, 0xC0000040, 0x22},
        {"z_fdata", 0x68, 0x20000, 0x200, 0x10000, 0xC0000040, 0x00},
        {".reloc", 0x1A4, 0x21000, 0x200, 0x10200, 0x42000040, 0x5A},
    };
    image.length = 0x10400;
    return image;
}

}  // namespace sitepack::test
