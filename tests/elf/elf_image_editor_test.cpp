/*
 * Tests for elf::make_room_for_section_image on ELF64 images built from synthetic_elf_image.h.
 * Given the buffer, the image length and only the section image's size, the function rewrites the
 * header and table fields in the buffer. It returns an EnlargedImage telling where the section
 * image goes and where the moved tail was written, behind the image. The edit helper then
 * completes the file, and the result is compared with an image rebuilt from scratch with `z_fdata`
 * resized and later offsets shifted. Failure cases shape or patch the example image and require a
 * given error with the buffer left unchanged.
 */
#include "elf/elf_image_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "elf/synthetic_elf_image.h"
#include "support/image_edit.h"

namespace sitepack {
namespace {

using test::build_elf_image;
using test::ElfImage;
using test::ElfSection;
using test::ElfSegment;
using test::example_elf_image;
using test::get_le;
using test::put_le;

using Bytes = std::vector<std::uint8_t>;

// What the buffer holds behind the image, so that bytes the edit leaves alone
// can be told apart from bytes it wrote.
constexpr std::uint8_t kRoomFill = 0xEE;
// The program header at index 3 covers file 0x4000, 0x68 bytes.
constexpr std::size_t kDataSegment = 3;  // program header index of `z_fdata`'s segment

// Bytes follow i*31+7 (0x07, 0x26, 0x45, ...), so each position has its own value within 256 and a
// section image written at the wrong offset no longer matches.
Bytes section_image_of(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return image;
}

// A copy of the image followed by `room` bytes of kRoomFill, into which the edit may write the
// moved tail.
Bytes buffer_holding(const Bytes& image, std::size_t room) {
    Bytes buffer(image);
    buffer.resize(image.size() + room, kRoomFill);
    return buffer;
}

// Room for the tail of every example edit.
constexpr std::size_t kTailRoom = 0x1000;

// Plans and applies the edit and puts the file together, as the writer does.
Result<Bytes> edit(Bytes& buffer, std::uint64_t image_length, const Bytes& section_image) {
    return test_support::make_room_then_fill(elf::make_room_for_section_image, buffer, image_length, section_image);
}

// One example edit: the section image's size and the resulting shift of everything behind
// `z_fdata`.
struct ExpectedEdit {
    std::size_t section_image_size;
    std::uint64_t shift;  // how far everything behind `z_fdata` moves
};

// 104 bytes: nothing grows. 276 bytes: 172 bytes of growth, rounded up to the
// 32-byte alignment of .note.tail. 5000 bytes: 0x1320 of growth, already a
// multiple of 32.
const ExpectedEdit kExpectedEdits[] = {{104, 0}, {276, 0xC0}, {5000, 0x1320}};

// The expected output, built from scratch: `z_fdata` and its segment sized to
// the section image, everything behind it `shift` bytes further back (zeros
// in between), the rest as in the input.
Bytes expected_output(const ExpectedEdit& example, const Bytes& section_image) {
    ElfImage image = example_elf_image();
    ElfSection& data = image.section("z_fdata");
    // `z_fdata` and its segment take the section image's size in both file and memory.
    data.size = example.section_image_size;
    image.segments[kDataSegment].file_size = example.section_image_size;
    image.segments[kDataSegment].memory_size = example.section_image_size;
    // These three sections, which are not loaded, are the only ones behind `z_fdata` in the file,
    // so only they move.
    for (const char* moved : {".comment", ".note.tail", ".shstrtab"}) image.section(moved).offset += example.shift;
    image.section_table_at += example.shift;
    image.length += example.shift;
    // `z_fdata` has fill 0, so its built bytes are zero until the section image is copied in. The
    // gap between its new end and the shifted .comment also stays zero: for 276 bytes, from 0x4114
    // to 0x4128.
    Bytes expected = build_elf_image(image);
    std::copy(section_image.begin(), section_image.end(), expected.begin() + static_cast<std::ptrdiff_t>(data.offset));
    return expected;
}

TEST(ElfImageEditor, ExpectedEdits) {
    for (const ExpectedEdit& example : kExpectedEdits) {
        SCOPED_TRACE(testing::Message() << "section image of " << example.section_image_size << " bytes");
        const ElfImage image = example_elf_image();
        const Bytes section_image = section_image_of(example.section_image_size);
        // The 0x1000 bytes of room cover the moved tail of every example. For 5000 bytes that tail
        // is 0x298 long.
        Bytes buffer = buffer_holding(build_elf_image(image), kTailRoom);

        const Result<Bytes> output = edit(buffer, image.length, section_image);
        ASSERT_TRUE(output.ok()) << error_name(output.error());
        // The file grows by exactly the shift, and e_shoff at offset 40 moves by the same amount.
        ASSERT_EQ(output->size(), image.length + example.shift);
        EXPECT_EQ(get_le(*output, 40, 8), image.section_table_at + example.shift);  // e_shoff

        const Bytes expected = expected_output(example, section_image);
        // Comparing with == inside EXPECT_TRUE reports only a mismatch rather than printing both
        // buffers.
        EXPECT_TRUE(*output == expected) << "the output differs from the expected file";
    }
}

// Making room names the start of `z_fdata`'s data as the section image's
// place; written there, it gives the expected file, whatever the room held
// before.
TEST(ElfImageEditor, MakingRoomThenFillingInPlaceGivesTheExpectedFile) {
    for (const ExpectedEdit& example : kExpectedEdits) {
        SCOPED_TRACE(testing::Message() << "section image of " << example.section_image_size << " bytes");
        ElfImage image = example_elf_image();
        const Bytes section_image = section_image_of(example.section_image_size);
        Bytes filled = buffer_holding(build_elf_image(image), kTailRoom);

        // Only the size is given: planning needs none of the section image's bytes.
        const Result<EnlargedImage> room = elf::make_room_for_section_image(filled, image.length, section_image.size());
        ASSERT_TRUE(room.ok()) << error_name(room.error());
        EXPECT_EQ(room->new_length(), image.length + example.shift);
        // The section image goes where `z_fdata` already starts, 0x4000, so nothing in front of it
        // moves.
        EXPECT_EQ(room->section_image_offset, image.section("z_fdata").offset);
        EXPECT_EQ(room->section_image_size, section_image.size());
        // The tail is written into the room right behind the old image, so it cannot overwrite the
        // head or the bytes it was copied from.
        EXPECT_EQ(room->tail_at, image.length);
        // Head, section image and tail are the whole file.
        const Bytes expected = expected_output(example, section_image);
        const auto data_at = static_cast<std::ptrdiff_t>(room->section_image_offset);
        // The head was rewritten in place, so it must already match the expected file up to the
        // section image.
        EXPECT_TRUE(std::equal(filled.begin(), filled.begin() + data_at, expected.begin()));
        // The tail must equal the expected file from the end of the section image to the file's
        // end. For 5000 bytes that is 0x5620 − 0x4000 − 0x1388 = 0x298 bytes.
        EXPECT_TRUE(std::equal(filled.begin() + static_cast<std::ptrdiff_t>(room->tail_at),
                               filled.begin() + static_cast<std::ptrdiff_t>(room->tail_at + room->tail_length),
                               expected.begin() + data_at + static_cast<std::ptrdiff_t>(section_image.size()),
                               expected.end()));
    }
}

TEST(ElfImageEditor, GrowsAtTheEndOfTheFileWhenNothingFollowsTheSection) {
    // The non-loaded sections and the section header table in front of
    // `z_fdata`: the file simply ends with the section image.
    ElfImage image = example_elf_image();
    // Moving the unloaded sections and the table in front of 0x4000 leaves `z_fdata`
    // (0x4000..0x4068) as the last bytes of the file.
    image.section(".comment").offset = 0x3000;
    image.section(".note.tail").offset = 0x3040;
    image.section(".shstrtab").offset = 0x3060;
    image.section_table_at = 0x3100;
    image.length = 0x4068;
    const Bytes section_image = section_image_of(5000);
    Bytes buffer = buffer_holding(build_elf_image(image), kTailRoom);

    const Result<Bytes> output = edit(buffer, image.length, section_image);
    ASSERT_TRUE(output.ok()) << error_name(output.error());
    // With nothing behind `z_fdata` there is no alignment to round to: the file ends at 0x4000 +
    // 5000.
    ASSERT_EQ(output->size(), 0x4000u + 5000u);

    image.section("z_fdata").size = 5000;
    image.segments[kDataSegment].file_size = 5000;
    image.segments[kDataSegment].memory_size = 5000;
    // The expected file simply ends with the section image.
    image.length = 0x4000 + 5000;
    Bytes expected = build_elf_image(image);
    std::copy(section_image.begin(), section_image.end(), expected.begin() + 0x4000);
    EXPECT_TRUE(*output == expected) << "the output differs from the expected file";
}

TEST(ElfImageEditor, FindsTheFirstSectionNamedZFdata) {
    struct Case {
        const char* what;
        std::function<void(ElfImage&)> shape;
        Result<std::uint64_t> expected;  // the new length or the error
    };
    // A section in front that is not loaded: taken for `z_fdata`, it fails
    // the edit. The longer name table pushes the section header table back.
    const auto insert_decoy = [](ElfImage& image, const char* name) {
        // The decoy has flags 0 (not loaded), 0x800 bytes at file 0x3000, and fill 0x33.
        ElfSection decoy{name, test::kProgBits, 0, 0, 0x3000, 0x800, 1, 0x33};
        // Inserted at index 1, it comes ahead of the real `z_fdata` in the section table, and
        // every later index shifts by one.
        image.sections.insert(image.sections.begin() + 1, decoy);
        image.name_table_index += 1;
        // The name table grows from 0x38 bytes by the decoy's name. With "z_fdata.x" it runs past
        // 0x4100, so the table of nine headers moves to 0x4140 and the file ends at 0x4380.
        image.section_table_at = 0x4140;
        image.length = 0x4140 + 64 * image.sections.size();
    };
    // 0x4380 plus the 0x1320 growth of a 5000-byte section image. Names sharing only a prefix with
    // `z_fdata` are skipped, so the edit reaches the real section.
    constexpr std::uint64_t kEdited = 0x4140 + 64 * 9 + 0x1320;
    const Case cases[] = {
        {"a longer name with the same start", [&](ElfImage& i) { insert_decoy(i, "z_fdata.x"); }, kEdited},
        {"a shorter name with the same start", [&](ElfImage& i) { insert_decoy(i, "z_fdat"); }, kEdited},
        {"the first of two sections named z_fdata", [&](ElfImage& i) { insert_decoy(i, "z_fdata"); },
         ErrorCode::NotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = example_elf_image();
        c.shape(image);
        Bytes buffer = buffer_holding(build_elf_image(image), 5000);
        const Result<Bytes> output = edit(buffer, image.length, section_image_of(5000));
        // Success or failure must agree before the length or the error is compared.
        ASSERT_EQ(output.ok(), c.expected.ok()) << (output ? "success" : error_name(output.error()));
        if (output) {
            EXPECT_EQ(output->size(), *c.expected);
        } else {
            EXPECT_EQ(error_name(output.error()), error_name(c.expected.error()));
        }
    }
}

// One refused input: how to shape the model, how to patch its bytes, and the error expected.
struct FailureCase {
    const char* what;
    std::function<void(ElfImage&)> shape;  // before the bytes are built
    std::function<void(Bytes&)> patch;     // on the built bytes
    ErrorCode expected;
    std::size_t section_image_size = 5000;
    std::uint64_t image_length = 0;  // 0: the whole built image
    std::size_t room = 5000 + 0x40;  // bytes behind the image in the buffer
};

void no_shape(ElfImage&) {}
void no_patch(Bytes&) {}

// Offsets come from the unshaped example image, so they are only meaningful for cases that use
// no_shape.
std::uint64_t section_header(const char* name, std::uint64_t field) {
    const ElfImage image = example_elf_image();
    return image.section_header_at(image.section_index(name)) + field;
}
// Program headers are 56 bytes each, starting at file offset 64.
std::uint64_t program_header(std::size_t index, std::uint64_t field) {
    return example_elf_image().program_header_at(index) + field;
}

TEST(ElfImageEditor, RefusesBrokenAndHostileImagesWithoutChangingTheBuffer) {
    const FailureCase cases[] = {
        // The ELF header.
        {"an image of 3 bytes", no_shape, no_patch, ErrorCode::EndOfStream, 5000, 3},
        {"a header cut off", no_shape, no_patch, ErrorCode::EndOfStream, 5000, 63},
        {"a PE image", no_shape,
         [](Bytes& b) {
             // Replaces the 0x7F 'E' start of the ELF magic with the PE "MZ" signature.
             b[0] = 'M';
             b[1] = 'Z';
         },
         ErrorCode::InvalidElfMagic},
        {"a 32-bit image", no_shape, [](Bytes& b) { b[4] = 1; }, ErrorCode::NotSupported},
        {"a big-endian image", no_shape, [](Bytes& b) { b[5] = 2; }, ErrorCode::NotSupported},
        {"another machine", no_shape, [](Bytes& b) { put_le(b, 18, 183, 2); }, ErrorCode::NotSupported},
        {"an object file", [](ElfImage& i) { i.type = 1; }, no_patch, ErrorCode::NotSupported},
        {"another ELF version", no_shape, [](Bytes& b) { put_le(b, 20, 2, 4); }, ErrorCode::NotSupported},
        {"program headers of another size", no_shape, [](Bytes& b) { put_le(b, 54, 32, 2); }, ErrorCode::NotSupported},
        {"section headers of another size", no_shape, [](Bytes& b) { put_le(b, 58, 40, 2); }, ErrorCode::NotSupported},
        // The tables.
        {"program header table beyond the end", no_shape, [](Bytes& b) { put_le(b, 32, 0xFFFFFFFFFFFFFFF0u, 8); },
         ErrorCode::EndOfStream},
        {"program header count beyond the end", no_shape, [](Bytes& b) { put_le(b, 56, 0xFFFF, 2); },
         ErrorCode::EndOfStream},
        {"section header table beyond the end", no_shape, [](Bytes& b) { put_le(b, 40, 0x4201, 8); },
         ErrorCode::EndOfStream},
        {"image cut off inside the section header table", no_shape, no_patch, ErrorCode::EndOfStream, 5000, 0x42F0},
        {"no sections", no_shape, [](Bytes& b) { put_le(b, 60, 0, 2); }, ErrorCode::NoFileDataSection},
        // The section-name string table.
        {"no section names", [](ElfImage& i) { i.name_table_index = 0; }, no_patch, ErrorCode::NoFileDataSection},
        {"name table index beyond the sections", no_shape, [](Bytes& b) { put_le(b, 62, 8, 2); },
         ErrorCode::InvalidStrtabSize},
        {"name table that is no string table", [](ElfImage& i) { i.section(".shstrtab").type = test::kProgBits; },
         no_patch, ErrorCode::InvalidStrtabSize},
        {"name table without its terminator", no_shape,
         [](Bytes& b) { put_le(b, section_header(".shstrtab", 32), 0x37, 8); }, ErrorCode::InvalidStrtabSize},
        {"empty name table", no_shape, [](Bytes& b) { put_le(b, section_header(".shstrtab", 32), 0, 8); },
         ErrorCode::InvalidStrtabSize},
        {"name table beyond the end", no_shape, [](Bytes& b) { put_le(b, section_header(".shstrtab", 24), 0x42E0, 8); },
         ErrorCode::EndOfStream},
        {"no section named z_fdata", [](ElfImage& i) { i.section("z_fdata").name = "z_fdatb"; }, no_patch,
         ErrorCode::NoFileDataSection},
        {"z_fdata's name offset outside the name table", no_shape,
         [](Bytes& b) { put_le(b, section_header("z_fdata", 0), 0x38, 4); }, ErrorCode::NoFileDataSection},
        // Section and segment ranges.
        {"a section's bytes beyond the end", no_shape,
         [](Bytes& b) { put_le(b, section_header(".comment", 32), 0x1000, 8); }, ErrorCode::EndOfStream},
        {"a section whose range wraps", no_shape,
         [](Bytes& b) { put_le(b, section_header(".comment", 24), 0xFFFFFFFFFFFFFFF0u, 8); }, ErrorCode::EndOfStream},
        {"an empty section placed beyond the end", no_shape,
         [](Bytes& b) { put_le(b, section_header(".bss", 24), 0x4301, 8); }, ErrorCode::EndOfStream},
        {"z_fdata's bytes beyond the end", no_shape,
         [](Bytes& b) { put_le(b, section_header("z_fdata", 24), 0x42A0, 8); }, ErrorCode::EndOfStream},
        {"a segment's bytes beyond the end", no_shape, [](Bytes& b) { put_le(b, program_header(1, 32), 0x4000, 8); },
         ErrorCode::EndOfStream},
        {"a segment whose address range wraps", no_shape,
         [](Bytes& b) {
             // Program header 4 is the stack marker. Its address near 2^64 plus a memory size of
             // 0x20 wraps past the top of the address space.
             put_le(b, program_header(4, 16), 0xFFFFFFFFFFFFFFF0u, 8);
             put_le(b, program_header(4, 40), 0x20, 8);
         },
         ErrorCode::CorruptedData},
        // Loadable segments.
        {"overlapping loadable segments", no_shape, [](Bytes& b) { put_le(b, program_header(1, 40), 0x1001, 8); },
         ErrorCode::CorruptedData},
        {"loadable segments out of address order", [](ElfImage& i) { std::swap(i.segments[1], i.segments[2]); },
         no_patch, ErrorCode::CorruptedData},
        {"more bytes in the file than in memory", no_shape,
         [](Bytes& b) { put_le(b, program_header(2, 32), 0x1101, 8); }, ErrorCode::CorruptedData},
        {"no loadable segment", no_shape,
         [](Bytes& b) {
             // All four loadable headers become notes, which leaves only the stack marker.
             for (std::size_t s = 0; s < 4; ++s) put_le(b, program_header(s, 0), test::kNote, 4);
         },
         ErrorCode::NotSupported},
        {"z_fdata not in the last loadable segment",
         [](ElfImage& i) {
             // A loadable segment placed after `z_fdata`'s, at the higher address 0x406000, ahead
             // of the stack marker.
             i.segments.insert(i.segments.begin() + 4,
                               ElfSegment{test::kLoad, test::kRead, 0x2000, 0x406000, 0x10, 0x10});
         },
         no_patch, ErrorCode::NotSupported},
        {"z_fdata sharing its segment with .bss", no_shape,
         [](Bytes& b) { put_le(b, program_header(3, 40), 0x1000, 8); }, ErrorCode::NotSupported},
        {"z_fdata's segment starting in front of it", no_shape,
         [](Bytes& b) {
             // Segment 3 begins 8 bytes earlier in both file and memory, and its sizes 0x70 = 0x68
             // + 8 still end at `z_fdata`'s end.
             put_le(b, program_header(3, 8), 0x3FF8, 8);
             put_le(b, program_header(3, 16), 0x403FF8, 8);
             put_le(b, program_header(3, 32), 0x70, 8);
             put_le(b, program_header(3, 40), 0x70, 8);
         },
         ErrorCode::NotSupported},
        {"z_fdata's segment read-only", no_shape, [](Bytes& b) { put_le(b, program_header(3, 4), test::kRead, 4); },
         ErrorCode::NotSupported},
        {"z_fdata without bytes in the file", [](ElfImage& i) { i.section("z_fdata").type = test::kNoBits; }, no_patch,
         ErrorCode::NotSupported},
        {"z_fdata not loaded", [](ElfImage& i) { i.section("z_fdata").flags = 0; }, no_patch, ErrorCode::NotSupported},
        // What else refers to the file or memory behind z_fdata.
        {"a note segment on bytes behind z_fdata",
         [](ElfImage& i) {
             // A note segment over .note.tail's bytes at 0x40A0, which the edit would have to
             // move.
             i.segments.push_back(ElfSegment{test::kNote, test::kRead, 0x40A0, 0, 0x20, 0x20});
         },
         no_patch, ErrorCode::NotSupported},
        {"a read-only-after-start segment over z_fdata",
         [](ElfImage& i) {
             // The region 0x402000 + 0x2068 ends at 0x404068, exactly the end of `z_fdata` in
             // memory.
             i.segments.push_back(ElfSegment{test::kGnuRelro, test::kRead, 0x2000, 0x402000, 0x100, 0x2068});
         },
         no_patch, ErrorCode::NotSupported},
        {"a loaded section behind z_fdata",
         [](ElfImage& i) {
             // The alloc flag and an address make .comment loaded although it lies behind
             // `z_fdata` in the file.
             i.section(".comment").flags = test::kAllocFlag;
             i.section(".comment").address = 0x405000;
         },
         no_patch, ErrorCode::NotSupported},
        {"a section reaching into z_fdata's bytes", no_shape,
         [](Bytes& b) {
             // 0x3FF8 + 0x10 ends at 0x4008, eight bytes into `z_fdata`'s 0x4000..0x4068.
             put_le(b, section_header(".comment", 24), 0x3FF8, 8);
             put_le(b, section_header(".comment", 32), 0x10, 8);
         },
         ErrorCode::CorruptedData},
        {"a section across z_fdata's bytes", no_shape,
         [](Bytes& b) {
             // 0x3FF0 + 0x100 ends at 0x40F0, covering all of `z_fdata`'s bytes.
             put_le(b, section_header(".comment", 24), 0x3FF0, 8);
             put_le(b, section_header(".comment", 32), 0x100, 8);
         },
         ErrorCode::CorruptedData},
        {"a section behind z_fdata aligned to 24 bytes", [](ElfImage& i) { i.section(".note.tail").alignment = 24; },
         no_patch, ErrorCode::CorruptedData},
        // Sizes.
        {"section image smaller than z_fdata is", no_shape, no_patch, ErrorCode::NewSizeTooSmall, 0x67},
        {"image length beyond the buffer", no_shape, no_patch, ErrorCode::ExecutableSrcBufferTooSmall, 276, 0x4301, 0},
        {"tail one byte larger than the room behind the image", no_shape, no_patch,
         ErrorCode::ExecutableSrcBufferTooSmall, 5000, 0, 0x4300 - 0x4068 - 1},
        {"an alignment behind z_fdata larger than any buffer",
         [](ElfImage& i) { i.section(".note.tail").alignment = 1ull << 62; }, no_patch,
         ErrorCode::ExecutableSrcBufferTooSmall},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = example_elf_image();
        // Shaping changes the model before building; patching changes the built bytes.
        c.shape(image);
        Bytes bytes = build_elf_image(image);
        c.patch(bytes);
        const std::uint64_t image_length = c.image_length != 0 ? c.image_length : image.length;
        // A shorter image length also cuts the bytes, so the room starts right behind the cut.
        if (image_length < bytes.size()) bytes.resize(image_length);
        Bytes buffer = buffer_holding(bytes, c.room);
        // The snapshot includes the room, so any write made before the failure is caught.
        const Bytes before = buffer;

        const Result<EnlargedImage> room = elf::make_room_for_section_image(buffer, image_length, c.section_image_size);
        // On an unexpected success, the failure message reports the new length the edit planned.
        ASSERT_FALSE(room.ok()) << "made room, file length " << room->new_length();
        EXPECT_EQ(error_name(room.error()), error_name(c.expected));
        EXPECT_TRUE(buffer == before) << "the buffer changed while making room";
    }
}

// A section image beyond 4 GiB: every size and offset the edit writes is
// 64-bit, and nothing of the section image is needed to plan it.
TEST(ElfImageEditor, PlansASectionImageBeyond4GiB) {
    ElfImage image = example_elf_image();
    Bytes buffer = buffer_holding(build_elf_image(image), kTailRoom);
    // 5 GiB + 3 bytes. The growth, 5·2^30 − 101, rounds up to the 32-byte alignment as a shift of
    // 5·2^30 − 96, leaving 5 bytes of padding.
    constexpr std::uint64_t kSize = (std::uint64_t{5} << 30) + 3;
    // The growth rounded up to the 32-byte alignment of .note.tail.
    constexpr std::uint64_t kShift = (kSize - 0x68 + 31) / 32 * 32;

    // The buffer holds only the image and 0x1000 bytes of room: only the size of the section image
    // is passed.
    const Result<EnlargedImage> room = elf::make_room_for_section_image(buffer, image.length, kSize);
    ASSERT_TRUE(room.ok()) << error_name(room.error());
    EXPECT_EQ(room->section_image_offset, 0x4000u);
    EXPECT_EQ(room->section_image_size, kSize);
    EXPECT_EQ(room->new_length(), image.length + kShift);
    EXPECT_EQ(room->tail_at, image.length);
    // The rounding padding plus the 0x298 bytes that followed `z_fdata`: 5 + 0x298 = 0x29D.
    EXPECT_EQ(room->tail_length, kShift - (kSize - 0x68) + (image.length - 0x4068));
    EXPECT_EQ(get_le(buffer, 40, 8), image.section_table_at + kShift);  // e_shoff
    // Both the file and memory sizes of the data segment, at offsets 32 and 40 of its program
    // header, hold the full 64-bit size.
    EXPECT_EQ(get_le(buffer, program_header(kDataSegment, 32), 8), kSize);
    EXPECT_EQ(get_le(buffer, program_header(kDataSegment, 40), 8), kSize);
    // The section header table now lies in the tail.
    const auto in_tail = [&](std::uint64_t at) { return room->tail_at + (at - 0x4000 - kSize); };
    const std::uint64_t table = image.section_table_at + kShift;
    const std::uint64_t data_header = table + 64 * image.section_index("z_fdata");
    // `z_fdata`'s header in the moved table carries the 64-bit size and keeps its offset 0x4000.
    EXPECT_EQ(get_le(buffer, in_tail(data_header + 32), 8), kSize);
    EXPECT_EQ(get_le(buffer, in_tail(data_header + 24), 8), 0x4000u);
    const std::uint64_t note_header = table + 64 * image.section_index(".note.tail");
    // Sections behind `z_fdata` keep their relative layout, each moved by the whole shift.
    EXPECT_EQ(get_le(buffer, in_tail(note_header + 24), 8), image.section(".note.tail").offset + kShift);
}

TEST(ElfImageEditor, SucceedsWithExactlyTheRoomOfTheTail) {
    const ElfImage image = example_elf_image();
    // 0x4300 − 0x4068 = 0x298 bytes, exactly the tail for 5000 bytes: 0x1320 = 5000 − 0x68 needs
    // no rounding, so there is no padding.
    Bytes buffer = buffer_holding(build_elf_image(image), 0x4300 - 0x4068);
    const Result<Bytes> output = edit(buffer, image.length, section_image_of(5000));
    ASSERT_TRUE(output.ok()) << error_name(output.error());
    EXPECT_EQ(output->size(), image.length + 0x1320);
}

}  // namespace
}  // namespace sitepack
