#pragma once
// The two executable formats the packer edits: the Windows product's PE image
// and the native Linux product's ELF image. The format of the packer's own
// file decides which editor enlarges its `z_fdata` section and how the
// output is named.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/executable_size.h"
#include "base/result.h"

namespace sitepack {

enum class ExecutableFormat { Pe, Elf };

// ELF when the image begins with the ELF magic; everything else is taken for
// PE, whose editor says what is wrong with an image that is neither.
ExecutableFormat executable_format(std::span<const std::uint8_t> image);

// What follows the output's stem: ".exe" for PE, nothing for ELF.
std::string_view executable_name_suffix(ExecutableFormat format);

// Plans and applies the edit for a section image of `section_image_size`
// bytes with the editor of the image's format, for the caller to write the
// head, the section image and the tail; the contract is that of
// pe::make_room_for_section_image or elf::make_room_for_section_image.
Result<EnlargedImage> make_room_for_executable_section_image(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                                             std::uint64_t section_image_size);

}  // namespace sitepack
