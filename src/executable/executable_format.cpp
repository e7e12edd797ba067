/*
 * Picks the executable format from an image's first four bytes and routes both output naming and
 * the section-enlarging edit to the matching editor. Any image without the ELF magic takes the PE
 * path, so that editor's checks and errors decide what the caller sees for unknown images.
 */
#include "executable/executable_format.h"

#include <algorithm>
#include <cstring>

#include "elf/elf_image_editor.h"
#include "pe/pe_image_editor.h"

namespace sitepack {

// An image shorter than four bytes cannot hold the magic and counts as PE.
ExecutableFormat executable_format(std::span<const std::uint8_t> image) {
    static constexpr std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (image.size() >= sizeof kElfMagic && std::memcmp(image.data(), kElfMagic, sizeof kElfMagic) == 0) {
        return ExecutableFormat::Elf;
    }
    return ExecutableFormat::Pe;
}

std::string_view executable_name_suffix(ExecutableFormat format) {
    switch (format) {
        case ExecutableFormat::Pe: return ".exe";
        case ExecutableFormat::Elf: return "";
    }
    return "";
}

Result<EnlargedImage> make_room_for_executable_section_image(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                                             std::uint64_t section_image_size) {
    // Clamped to the buffer so the format check stays in bounds; the editor then reports an
    // oversized image_length as ExecutableSrcBufferTooSmall.
    const std::span<const std::uint8_t> image =
        buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(image_length, buffer.size())));
    switch (executable_format(image)) {
        case ExecutableFormat::Pe: return pe::make_room_for_section_image(buffer, image_length, section_image_size);
        case ExecutableFormat::Elf: return elf::make_room_for_section_image(buffer, image_length, section_image_size);
    }
    // Reached only if the format value lies outside the enum.
    return ErrorCode::Unexpected;
}

}  // namespace sitepack
