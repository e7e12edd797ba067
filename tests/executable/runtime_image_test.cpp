/*
 * Checks check_runtime_image, which decides whether an executable's bytes may serve as a packer
 * runtime and, if so, names its format. The helpers build a synthetic ELF or PE image and plant
 * this program's build identity in its writable data. The refusal test then changes one property
 * of such an image at a time: it breaks the headers, drops or alters the identity, marks the
 * record as filled, grows the record, or passes an incomplete file. Each change must give its own
 * error code: RuntimeNotExecutable, RuntimeIncompatible or RuntimeHoldsSite.
 */
#include "executable/runtime_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "elf/synthetic_elf_image.h"
#include "executable/build_identity.h"
#include "pe/synthetic_pe_image.h"

namespace sitepack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where each synthetic image keeps writable data (for the identity) and the
// start of `z_fdata`'s data (the packer's empty record).
constexpr std::size_t kElfDataAt = 0x2000, kElfRecordAt = 0x4000;
constexpr std::size_t kPeDataAt = 0xF400, kPeRecordAt = 0x10000;
// Offset inside the record of a byte that, set to 1, makes an otherwise unchanged runtime count as
// a pod (RuntimeHoldsSite).
constexpr std::size_t kPopulatedFlag = 0x64;

// Overwrites identity-sized bytes at `at` with nothing checking the image is long enough, then
// adds `version_delta` to the version byte modulo 256; a delta of 1 keeps the magic but makes the
// version differ, which is refused as RuntimeIncompatible.
void plant_identity(Bytes& image, std::size_t at, std::uint32_t version_delta = 0) {
    const auto identity = own_build_identity_bytes();
    std::copy(identity.begin(), identity.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    image[at + kBuildIdentityVersionOffset] =
        static_cast<std::uint8_t>(image[at + kBuildIdentityVersionOffset] + version_delta);
}

// An image that must be accepted as an ELF packer: the synthetic example plus the identity in its
// data.
Bytes elf_runtime() {
    Bytes image = test::build_elf_image(test::example_elf_image());
    plant_identity(image, kElfDataAt);
    return image;
}

Bytes pe_runtime() {
    Bytes image = test::build_image(test::example_image(true));
    plant_identity(image, kPeDataAt);
    return image;
}

// Copies the characters as bytes, with no terminating zero.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(RuntimeImage, APackerOfEitherFormatIsTakenWithItsFormat) {
    Result<ExecutableFormat> elf = check_runtime_image(elf_runtime(), true);
    ASSERT_TRUE(elf) << error_name(elf.error());
    EXPECT_EQ(*elf, ExecutableFormat::Elf);
    Result<ExecutableFormat> pe = check_runtime_image(pe_runtime(), true);
    ASSERT_TRUE(pe) << error_name(pe.error());
    EXPECT_EQ(*pe, ExecutableFormat::Pe);
}

// This program carries its identity where a search of its own bytes would
// find it, and it says which bundle format it serves.
TEST(RuntimeImage, OwnIdentityIsFoundAgainInItsBytes) {
    const auto identity = own_build_identity_bytes();
    const Bytes copy(identity.begin(), identity.end());
    EXPECT_EQ(find_build_identity(copy), own_build_identity());
    // The leading kBuildIdentityMagicSize bytes must read as the magic text, so a plain byte
    // search can locate it.
    EXPECT_EQ(std::string(copy.begin(), copy.begin() + kBuildIdentityMagicSize), "sitepack runtime");
    EXPECT_NE(own_build_identity().bundle_format_version, 0u);
    // The magic cut short at the end of the bytes is no identity.
    EXPECT_EQ(find_build_identity(std::span(copy).first(kBuildIdentitySize - 1)), std::nullopt);
}

// `complete` is passed straight to check_runtime_image; the last case shows that with false even a
// well-formed runtime is refused as holding a site.
struct Refusal {
    const char* what;
    Bytes image;
    bool complete;
    ErrorCode expected;
};

TEST(RuntimeImage, EveryRefusalHasItsName) {
    Bytes elf_without_identity = test::build_elf_image(test::example_elf_image());
    Bytes pe_without_identity = test::build_image(test::example_image(true));
    Bytes elf_other_version = elf_runtime();
    plant_identity(elf_other_version, kElfDataAt, 1);
    Bytes pe_other_version = pe_runtime();
    plant_identity(pe_other_version, kPeDataAt, 1);
    Bytes elf_pod = elf_runtime();
    // Same image as the accepted ELF runtime apart from this one byte, so the refusal can only
    // come from the flag.
    elf_pod[kElfRecordAt + kPopulatedFlag] = 1;
    Bytes pe_pod = pe_runtime();
    pe_pod[kPeRecordAt + kPopulatedFlag] = 1;
    Bytes elf_payload_only = elf_runtime();
    // A nonzero first byte in an otherwise empty record is already enough to refuse the image as a
    // pod.
    elf_payload_only[kElfRecordAt] = 0x68;
    // A pod whose site outgrew the empty record: `z_fdata` and its segment
    // span two pages (the tail behind them moved back).
    test::ElfImage grown = test::example_elf_image();
    grown.section("z_fdata").size = 0x1068;
    grown.segments[3].file_size = grown.segments[3].memory_size = 0x1068;
    // Everything behind `z_fdata` moves back by one 0x1000 page, keeping the offsets of the grown
    // image consistent.
    for (const char* name : {".comment", ".note.tail", ".shstrtab"}) grown.section(name).offset += 0x1000;
    grown.section_table_at += 0x1000;
    grown.length += 0x1000;
    Bytes elf_grown_pod = test::build_elf_image(grown);
    plant_identity(elf_grown_pod, kElfDataAt);
    Bytes elf_header_only = elf_runtime();
    // Cut to 0x40 bytes with an identity planted inside them, so the refusal must come from the
    // missing structure and not from a missing identity.
    elf_header_only.resize(0x40);
    plant_identity(elf_header_only, 0x18);
    Bytes pe_without_signature = pe_runtime();
    pe_without_signature[test::kSignatureAt] = 'X';
    Bytes pe_without_data_section = pe_runtime();
    // Section headers are 40 bytes each, so this changes the first name byte of the fourth header,
    // leaving no section named `z_fdata`.
    pe_without_data_section[test::example_image(true).section_table_at() + 40 * 3] = 'y';

    // The cases run from not executable at all, through executables with no matching identity, to
    // matching runtimes that already hold a site.
    const Refusal cases[] = {
        {"empty file", {}, true, ErrorCode::RuntimeNotExecutable},
        {"script", bytes_of("#!/bin/sh\necho sitepack runtime\n"), true, ErrorCode::RuntimeNotExecutable},
        {"MZ without a PE signature", pe_without_signature, true, ErrorCode::RuntimeNotExecutable},
        {"ELF header and nothing else", elf_header_only, true, ErrorCode::RuntimeNotExecutable},
        {"PE without z_fdata", pe_without_data_section, true, ErrorCode::RuntimeNotExecutable},
        {"ELF of another program", elf_without_identity, true, ErrorCode::RuntimeIncompatible},
        {"PE of another program", pe_without_identity, true, ErrorCode::RuntimeIncompatible},
        {"ELF serving another bundle format", elf_other_version, true, ErrorCode::RuntimeIncompatible},
        {"PE serving another bundle format", pe_other_version, true, ErrorCode::RuntimeIncompatible},
        {"ELF pod", elf_pod, true, ErrorCode::RuntimeHoldsSite},
        {"PE pod", pe_pod, true, ErrorCode::RuntimeHoldsSite},
        {"ELF record with a payload size", elf_payload_only, true, ErrorCode::RuntimeHoldsSite},
        {"ELF pod with a grown z_fdata", elf_grown_pod, true, ErrorCode::RuntimeHoldsSite},
        {"file longer than any packer", elf_runtime(), false, ErrorCode::RuntimeHoldsSite},
    };
    for (const Refusal& refusal : cases) {
        Result<ExecutableFormat> checked = check_runtime_image(refusal.image, refusal.complete);
        // ASSERT stops the whole test at the first case that is accepted; the label names that
        // case.
        ASSERT_FALSE(checked) << refusal.what;
        EXPECT_EQ(error_name(checked.error()), error_name(refusal.expected)) << refusal.what;
    }
}

}  // namespace
}  // namespace sitepack
