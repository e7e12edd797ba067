#pragma once
// Editing the PE image of this program's own executable so that its `z_fdata`
// section carries a section image: `z_fdata` grows in place and `.reloc`,
// which lies directly behind it, moves back to make room.

#include <cstdint>
#include <span>

#include "base/executable_size.h"
#include "base/result.h"

namespace sitepack::pe {

// `buffer` holds the image's `image_length` bytes at its start and room
// behind them for the tail. Plans the edit for a section image of
// `section_image_size` bytes, then applies it in the buffer: the head (the
// buffer's first section_image_offset bytes, up to `z_fdata`'s data) gets the
// new sizes of `z_fdata` and the image and `.reloc`'s new place, and the tail
// (tail_length bytes at tail_at, the image's end) holds what follows the
// section image: the rest of `z_fdata`'s file-aligned data, which keeps the
// bytes that lay there in the image (zeros beyond its end), then `.reloc`.
// The edited file is the head, the section image, then the tail.
//
// Fails with EndOfStream (a header, table or section lying beyond the image),
// InvalidCoffMagic, MissingPEHeader, NoFileDataSection, NoRelocSection,
// NewSizeTooSmall, CorruptedData (a header the edit changes not in front of
// `z_fdata`'s data, or `.reloc` not behind it), DataTooLargeForExecutable
// (the edited file cannot be sized in 32 bits) or ExecutableSrcBufferTooSmall
// (the tail would not fit behind the image). Every check happens before the
// first byte changes, so a failure leaves the buffer as it was.
Result<EnlargedImage> make_room_for_section_image(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                                  std::uint64_t section_image_size);

}  // namespace sitepack::pe
