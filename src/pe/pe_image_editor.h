#pragma once
// Editing the PE image of this program's own executable so that its `z_fdata`
// section carries a section image: `z_fdata` grows in place and `.reloc`,
// which lies directly behind it, moves back to make room.

#include <cstdint>
#include <span>

#include "base/executable_size.h"
#include "base/result.h"

namespace sitepack::pe {

// `buffer` holds the image's `image_length` bytes at its start and should have
// room for the result (image_length + section_image_size bytes suffice for
// the layout the build produces). Enlarges `z_fdata` to hold a section image
// of `section_image_size` bytes, moves `.reloc` and updates the headers, all
// in place; the caller then writes the section image straight into the buffer
// at section_image_offset, so that it never needs a buffer of its own. The
// bytes there are undetermined until the caller fills them; the edited file
// is the buffer's first new_length bytes.
//
// Fails with EndOfStream (a header, table or section lying beyond the image),
// InvalidCoffMagic, MissingPEHeader, NoFileDataSection, NoRelocSection,
// NewSizeTooSmall, DataTooLargeForExecutable (the section image cannot be
// sized in 32 bits) or ExecutableSrcBufferTooSmall (the result would not fit
// the buffer). Every check happens before the first byte changes, so a failure
// leaves the buffer as it was.
Result<EnlargedImage> make_room_for_section_image(std::span<std::uint8_t> buffer, std::uint32_t image_length,
                                                  std::uint64_t section_image_size);

}  // namespace sitepack::pe
