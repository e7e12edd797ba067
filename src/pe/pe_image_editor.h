#pragma once
// Editing the PE image of this program's own executable so that its `z_fdata`
// section carries a section image: `z_fdata` grows in place and `.reloc`,
// which lies directly behind it, moves back to make room.

#include <cstdint>
#include <span>

#include "base/result.h"

namespace sitepack {

// `buffer` holds the image's `image_length` bytes at its start and should have
// room for the result (image_length + section_image.size() bytes suffice for
// the layout the build produces). Enlarges `z_fdata` to hold `section_image`,
// copies the image to the start of the section's data, moves `.reloc` and
// updates the headers, all in place. Returns the new file length: that many
// bytes at the start of the buffer are the edited file.
//
// Fails with EndOfStream (a header, table or section lying beyond the image),
// InvalidCoffMagic, MissingPEHeader, NoFileDataSection, NoRelocSection,
// NewSizeTooSmall, DataTooLargeForExecutable (the section image cannot be
// sized in 32 bits) or ExecutableSrcBufferTooSmall (the result would not fit
// the buffer). Every check happens before the first byte changes, so a failure
// leaves the buffer as it was.
Result<std::uint32_t> enlarge_data_section(std::span<std::uint8_t> buffer, std::uint32_t image_length,
                                           std::span<const std::uint8_t> section_image);

}  // namespace sitepack
