#include "pe/pe_image_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "pe/synthetic_pe_image.h"
#include "support/image_edit.h"

namespace sitepack {
namespace {

using test::build_image;
using test::example_image;
using test::get32;
using test::put16;
using test::put32;
using test::SyntheticImage;

// What the buffer holds behind the image, so that bytes the edit leaves alone
// can be told apart from bytes it wrote.
constexpr std::uint8_t kRoomFill = 0xEE;
constexpr std::size_t kDataSection = 3;  // index of `z_fdata` in the example image
constexpr std::size_t kRelocations = 4;  // index of `.reloc`

std::vector<std::uint8_t> section_image_of(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return image;
}

// Room for the tail of every example edit.
constexpr std::size_t kTailRoom = 0x1000;

// The image followed by `room` bytes of kRoomFill.
std::vector<std::uint8_t> buffer_holding(const std::vector<std::uint8_t>& image, std::size_t room) {
    std::vector<std::uint8_t> buffer(image);
    buffer.resize(image.size() + room, kRoomFill);
    return buffer;
}

// Plans and applies the edit and puts the file together, as the writer does.
Result<std::vector<std::uint8_t>> edit(std::vector<std::uint8_t>& buffer, std::uint32_t image_length,
                                       const std::vector<std::uint8_t>& section_image) {
    return test_support::make_room_then_fill(pe::make_room_for_section_image, buffer, image_length, section_image);
}

// A section image size and the header values the edit must leave.
struct ExpectedEdit {
    std::uint32_t section_image_size;
    std::uint32_t raw_size;
    std::uint32_t virtual_size;
    std::uint32_t relocation_pointer;
    std::uint32_t relocation_address;
    std::uint32_t size_of_image;
    std::uint32_t size_of_initialized_data;
    std::uint32_t length;
};

const ExpectedEdit kExpectedEdits[] = {
    // Fits the current raw size: both deltas 0, `.reloc` stays.
    {276, 0x200, 0x1000, 0x10200, 0x21000, 0x22000, 0x8000, 0x10400},
    // Grows within `.reloc`'s old place: the rest of the file-aligned section
    // keeps the bytes of `.reloc` that lay there.
    {0x300, 0x400, 0x1000, 0x10400, 0x21000, 0x22000, 0x8200, 0x10600},
    // Grows: `.reloc` moves 0x1200 back in the file and 0x1000 in memory.
    {5000, 0x1400, 0x2000, 0x11400, 0x22000, 0x23000, 0x9200, 0x11600},
};

// The expected output, built from scratch with the edited header values:
// everything else (other headers, directories below `z_fdata`, other
// sections, `.reloc`'s bytes) as in the input.
std::vector<std::uint8_t> expected_output(bool pe32_plus, const ExpectedEdit& example,
                                          const std::vector<std::uint8_t>& input_buffer,
                                          const std::vector<std::uint8_t>& section_image) {
    SyntheticImage image = example_image(pe32_plus);
    const std::uint32_t input_length = image.length;
    image.sections[kDataSection].virtual_size = example.virtual_size;
    image.sections[kDataSection].raw_size = example.raw_size;
    image.sections[kRelocations].raw_pointer = example.relocation_pointer;
    image.sections[kRelocations].virtual_address = example.relocation_address;
    image.directory[test::kBaseRelocationDirectory][0] = example.relocation_address;
    image.size_of_image = example.size_of_image;
    image.size_of_initialized_data = example.size_of_initialized_data;
    image.length = example.length;
    std::vector<std::uint8_t> expected = build_image(image);

    const std::uint32_t data_at = image.sections[kDataSection].raw_pointer;
    for (std::uint32_t i = 0; i < example.raw_size; ++i) {
        const std::uint32_t at = data_at + i;
        // The section image, then what the input held there (zeros beyond it).
        expected[at] = i < section_image.size() ? section_image[i] : (at < input_length ? input_buffer[at] : 0);
    }
    return expected;
}

TEST(PeImageEditor, ExpectedEditsInBothLayouts) {
    for (const bool pe32_plus : {false, true}) {
        for (const ExpectedEdit& example : kExpectedEdits) {
            SCOPED_TRACE(testing::Message() << (pe32_plus ? "PE32+" : "PE32") << ", section image of "
                                            << example.section_image_size << " bytes");
            const SyntheticImage image = example_image(pe32_plus);
            const std::vector<std::uint8_t> section_image = section_image_of(example.section_image_size);
            std::vector<std::uint8_t> buffer = buffer_holding(build_image(image), kTailRoom);
            const std::vector<std::uint8_t> input = buffer;

            const Result<std::vector<std::uint8_t>> output = edit(buffer, image.length, section_image);
            ASSERT_TRUE(output.ok()) << error_name(output.error());
            ASSERT_EQ(output->size(), example.length);

            const std::uint32_t relocations = image.section_header_at(kRelocations);
            EXPECT_EQ(get32(*output, relocations + 20), example.relocation_pointer);
            EXPECT_EQ(get32(*output, relocations + 12), example.relocation_address);
            EXPECT_EQ(get32(*output, image.directory_at() + 8 * test::kBaseRelocationDirectory),
                      example.relocation_address);
            EXPECT_EQ(get32(*output, test::kOptionalAt + 56), example.size_of_image);

            const std::vector<std::uint8_t> expected = expected_output(pe32_plus, example, input, section_image);
            EXPECT_TRUE(*output == expected) << "the output differs from the expected file";
        }
    }
}

TEST(PeImageEditor, MovesDirectoryEntriesFromTheDataSectionUpWithinTheirCount) {
    struct Case {
        std::uint32_t directory_count;  // NumberOfRvaAndSizes
        std::uint32_t index;
        std::uint32_t address;
        std::uint32_t expected;
    };
    // The 5000-byte section image moves `.reloc` 0x1000 up in memory; `z_fdata` is at 0x20000.
    const Case cases[] = {
        {16, 2, 0x1FFFF, 0x1FFFF},  // just below: stays
        {16, 2, 0x20000, 0x21000},  // at the section: moves
        {16, 2, 0, 0},              // not in use
        {16, test::kBaseRelocationDirectory, 0x21000, 0x22000},
        {5, test::kBaseRelocationDirectory, 0x21000, 0x21000},  // beyond NumberOfRvaAndSizes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.index << " at " << std::hex << c.address << " of "
                                        << c.directory_count);
        SyntheticImage image = example_image(true);
        image.directory[c.index][0] = c.address;
        std::vector<std::uint8_t> bytes = build_image(image);
        put32(bytes, image.directory_at() - 4, c.directory_count);
        std::vector<std::uint8_t> buffer = buffer_holding(bytes, 5000);
        const Result<std::vector<std::uint8_t>> output = edit(buffer, image.length, section_image_of(5000));
        ASSERT_TRUE(output.ok()) << error_name(output.error());
        EXPECT_EQ(get32(*output, image.directory_at() + 8 * c.index), c.expected);
    }
}

// Edits `image` with a 5000-byte section image and returns where `.reloc`'s
// data ended up, or the error.
Result<std::uint32_t> relocation_pointer_after_edit(const SyntheticImage& image) {
    const std::vector<std::uint8_t> section_image = section_image_of(5000);
    std::vector<std::uint8_t> buffer = buffer_holding(build_image(image), section_image.size());
    const Result<std::vector<std::uint8_t>> output = edit(buffer, image.length, section_image);
    if (!output) return output.error();
    for (std::size_t index = 0; index < image.sections.size(); ++index) {
        if (image.sections[index].name == ".reloc") return get32(*output, image.section_header_at(index) + 20);
    }
    return ErrorCode::Unexpected;
}

TEST(PeImageEditor, FindsTheFirstSectionOfEachNameIncludingLongNames) {
    struct Case {
        const char* what;
        std::function<void(SyntheticImage&)> shape;
        Result<std::uint32_t> expected;
    };
    using test::SyntheticSection;
    // A section that would wreck the edit if taken for `z_fdata`: its
    // VirtualSize exceeds any new size.
    const SyntheticSection decoy{"", 0x100000, 0x12000, 0x200, 0xF600, 0xC0000040, 0x33};
    const auto insert_decoy = [decoy](SyntheticImage& image, const char* name, bool long_name) {
        SyntheticSection section = decoy;
        section.name = name;
        section.long_name = long_name;
        image.sections.insert(image.sections.begin() + 2, section);
    };
    const Case cases[] = {
        {"z_fdata named through the string table",
         [](SyntheticImage& image) { image.sections[kDataSection].long_name = true; }, 0x11400u},
        {".reloc named through the string table",
         [](SyntheticImage& image) { image.sections[kRelocations].long_name = true; }, 0x11400u},
        {"a longer long name with the same start",
         [&](SyntheticImage& image) { insert_decoy(image, "z_fdata_extra", false); }, 0x11400u},
        {"a shorter name with the same start", [&](SyntheticImage& image) { insert_decoy(image, "z_fdat", false); },
         0x11400u},
        {"a shorter long name with the same start", [&](SyntheticImage& image) { insert_decoy(image, "z_fdat", true); },
         0x11400u},
        {"the first of two sections named z_fdata is taken",
         [&](SyntheticImage& image) { insert_decoy(image, "z_fdata", false); }, ErrorCode::NewSizeTooSmall},
        {"the first of two is taken when it has a long name",
         [&](SyntheticImage& image) { insert_decoy(image, "z_fdata", true); }, ErrorCode::NewSizeTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticImage image = example_image(true);
        c.shape(image);
        const Result<std::uint32_t> pointer = relocation_pointer_after_edit(image);
        ASSERT_EQ(pointer.ok(), c.expected.ok()) << (pointer ? "success" : error_name(pointer.error()));
        if (pointer) {
            EXPECT_EQ(*pointer, *c.expected);
        } else {
            EXPECT_EQ(error_name(pointer.error()), error_name(c.expected.error()));
        }
    }
}

struct FailureCase {
    const char* what;
    std::function<void(SyntheticImage&)> shape;             // before the bytes are built
    std::function<void(std::vector<std::uint8_t>&)> patch;  // on the built bytes
    ErrorCode expected;
    std::size_t section_image_size = 5000;
    std::uint32_t image_length = 0;  // 0: the whole built image
    std::size_t room = 5000;         // bytes behind the image in the buffer
};

void no_shape(SyntheticImage&) {}
void no_patch(std::vector<std::uint8_t>&) {}

std::uint32_t data_header(std::uint32_t field) { return example_image(true).section_header_at(kDataSection) + field; }
std::uint32_t relocation_header(std::uint32_t field) {
    return example_image(true).section_header_at(kRelocations) + field;
}

TEST(PeImageEditor, RefusesBrokenImagesWithoutChangingTheBuffer) {
    const FailureCase cases[] = {
        {"an image of 0x3E bytes", no_shape, no_patch, ErrorCode::EndOfStream, 5000, 0x3E},
        {"signature beyond the end", no_shape, [](auto& b) { put32(b, 0x3C, 0xFFFFFFF0); }, ErrorCode::EndOfStream},
        {"signature partly beyond the end", no_shape, [](auto& b) { put32(b, 0x3C, 0x10400 - 2); },
         ErrorCode::EndOfStream},
        {"COFF header beyond the end", no_shape,
         [](auto& b) {
             put32(b, 0x3C, 0x10400 - 4);
             b[0x10400 - 4] = 'P';
             b[0x10400 - 3] = 'E';
             b[0x10400 - 2] = 0;
             b[0x10400 - 1] = 0;
         },
         ErrorCode::EndOfStream},
        {"signature PE 0 1", no_shape, [](auto& b) { b[test::kSignatureAt + 3] = 1; }, ErrorCode::InvalidCoffMagic},
        {"SizeOfOptionalHeader 0", no_shape, [](auto& b) { put16(b, test::kCoffAt + 16, 0); },
         ErrorCode::MissingPEHeader},
        {"NumberOfSections 0", no_shape, [](auto& b) { put16(b, test::kCoffAt + 2, 0); }, ErrorCode::NoFileDataSection},
        {"no section named z_fdata", [](SyntheticImage& i) { i.sections[kDataSection].name = "z_fdatb"; }, no_patch,
         ErrorCode::NoFileDataSection},
        {"z_fdata only through a string table whose end lies beyond the image",
         [](SyntheticImage& i) { i.sections[kDataSection].long_name = true; },
         [](auto& b) { put32(b, test::kStringTableAt, 0x10400); }, ErrorCode::NoFileDataSection},
        {"z_fdata only through a long name but no symbol table",
         [](SyntheticImage& i) { i.sections[kDataSection].long_name = true; },
         [](auto& b) { put32(b, test::kCoffAt + 8, 0); }, ErrorCode::NoFileDataSection},
        {"z_fdata through a long name whose offset lies outside the string table",
         [](SyntheticImage& i) { i.sections[kDataSection].long_name = true; },
         [](auto& b) {
             b[data_header(1)] = '9';
             b[data_header(2)] = '9';
         },
         ErrorCode::NoFileDataSection},
        {"z_fdata through a long name that runs to the end of the string table unterminated",
         [](SyntheticImage& i) { i.sections[kDataSection].long_name = true; },
         [](auto& b) { put32(b, test::kStringTableAt, 4 + 7); }, ErrorCode::NoFileDataSection},
        {"no section named .reloc", [](SyntheticImage& i) { i.sections[kRelocations].name = ".reloc2"; }, no_patch,
         ErrorCode::NoRelocSection},
        {"z_fdata VirtualSize above the new size", no_shape, [](auto& b) { put32(b, data_header(8), 0x2001); },
         ErrorCode::NewSizeTooSmall},
        {"section table runs past the end before z_fdata is found",
         [](SyntheticImage& i) { i.sections[kDataSection].name = "z_fdatb"; },
         [](auto& b) { put16(b, test::kCoffAt + 2, 0xFFFF); }, ErrorCode::EndOfStream},
        {"image cut off inside the section table", no_shape, no_patch, ErrorCode::EndOfStream, 5000,
         example_image(true).section_header_at(2) + 10},
        {"data directory beyond the end", no_shape,
         [](auto& b) { put32(b, example_image(true).directory_at() - 4, 0xFFFFFFFF); }, ErrorCode::EndOfStream},
        {".reloc raw data beyond the end", no_shape, [](auto& b) { put32(b, relocation_header(20), 0xFFFFFF00); },
         ErrorCode::EndOfStream},
        {".reloc raw size beyond the end", no_shape, [](auto& b) { put32(b, relocation_header(16), 0x400); },
         ErrorCode::EndOfStream},
        {"z_fdata raw data beyond the end", no_shape, [](auto& b) { put32(b, data_header(20), 0x10400); },
         ErrorCode::EndOfStream},
        {".reloc placed before z_fdata, leaving no room for the section image", no_shape,
         [](auto& b) { put32(b, relocation_header(20), 0x400); }, ErrorCode::CorruptedData, 5000, 0, 0},
        {"z_fdata's data in front of the headers the edit changes", no_shape,
         [](auto& b) { put32(b, data_header(20), 0x100); }, ErrorCode::CorruptedData},
        {"an edited file longer than 32 bits can say", no_shape, no_patch, ErrorCode::DataTooLargeForExecutable,
         0xFFFF0000},
        {"tail one byte larger than the room behind the image", no_shape, no_patch,
         ErrorCode::ExecutableSrcBufferTooSmall, 5000, 0, 0x11600 - 0x10000 - 5000 - 1},
        {"image length beyond the buffer", no_shape, no_patch, ErrorCode::ExecutableSrcBufferTooSmall, 276, 0x10401, 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticImage image = example_image(true);
        c.shape(image);
        std::vector<std::uint8_t> bytes = build_image(image);
        c.patch(bytes);
        const std::uint32_t image_length = c.image_length != 0 ? c.image_length : image.length;
        if (image_length < bytes.size()) bytes.resize(image_length);
        std::vector<std::uint8_t> buffer = buffer_holding(bytes, c.room);
        const std::vector<std::uint8_t> before = buffer;

        const Result<EnlargedImage> room = pe::make_room_for_section_image(buffer, image_length, c.section_image_size);
        ASSERT_FALSE(room.ok()) << "made room, file length " << room->new_length();
        EXPECT_EQ(error_name(room.error()), error_name(c.expected));
        EXPECT_TRUE(buffer == before) << "the buffer changed while making room";
    }
}

// Making room names the start of `z_fdata`'s data as the section image's
// place; written there, it gives the expected file.
TEST(PeImageEditor, MakingRoomThenFillingInPlaceGivesTheExpectedFile) {
    for (const bool pe32_plus : {false, true}) {
        for (const ExpectedEdit& example : kExpectedEdits) {
            SCOPED_TRACE(testing::Message() << (pe32_plus ? "PE32+" : "PE32") << ", section image of "
                                            << example.section_image_size << " bytes");
            const SyntheticImage image = example_image(pe32_plus);
            const std::vector<std::uint8_t> section_image = section_image_of(example.section_image_size);
            std::vector<std::uint8_t> filled = buffer_holding(build_image(image), kTailRoom);
            const std::vector<std::uint8_t> input = filled;

            const Result<EnlargedImage> room =
                pe::make_room_for_section_image(filled, image.length, section_image.size());
            ASSERT_TRUE(room.ok()) << error_name(room.error());
            EXPECT_EQ(room->new_length(), example.length);
            EXPECT_EQ(room->section_image_offset, 0x10000u);
            EXPECT_EQ(room->section_image_size, section_image.size());
            EXPECT_EQ(room->tail_at, image.length);
            // Head, section image and tail are the whole file.
            const std::vector<std::uint8_t> expected = expected_output(pe32_plus, example, input, section_image);
            EXPECT_TRUE(std::equal(filled.begin(), filled.begin() + 0x10000, expected.begin()));
            EXPECT_TRUE(std::equal(filled.begin() + room->tail_at, filled.begin() + room->tail_at + room->tail_length,
                                   expected.begin() + 0x10000 + section_image.size(), expected.end()));
        }
    }
}

TEST(PeImageEditor, SucceedsAtTheLimits) {
    // The 5000-byte example needs 0x278 bytes of room for its tail (one byte
    // less fails above) and allows a current VirtualSize of up to 0x2000.
    const SyntheticImage image = example_image(true);
    std::vector<std::uint8_t> buffer = buffer_holding(build_image(image), 0x11600 - 0x10000 - 5000);
    put32(buffer, data_header(8), 0x2000);
    const Result<std::vector<std::uint8_t>> output = edit(buffer, image.length, section_image_of(5000));
    ASSERT_TRUE(output.ok()) << error_name(output.error());
    EXPECT_EQ(output->size(), 0x11600u);
    EXPECT_EQ(get32(*output, data_header(8)), 0x2000u);
}

}  // namespace
}  // namespace sitepack
