#pragma once
// Editing the ELF image of this program's own executable so that its
// `z_fdata` section carries a section image. `z_fdata` is the only content of
// the last loadable segment, so it can grow in place: the section and its
// segment are enlarged, and what follows them in the file (sections that are
// not loaded, the section header table) moves behind the new end.

#include <cstdint>
#include <span>

#include "base/executable_size.h"
#include "base/result.h"

namespace sitepack::elf {

// `buffer` holds the image's `image_length` bytes at its start and must have
// room for the result. Makes room for a section image of
// `section_image_size` bytes at the start of `z_fdata`'s data, which the
// caller then writes straight into the buffer at section_image_offset, so
// that it never needs a buffer of its own: sets the section's size and its
// segment's file and memory sizes to the section image's size, moves the
// bytes behind the old end of the section back by a multiple of their
// alignment and fixes their section offsets and the section header table's
// offset, all in place. The bytes between the section image and the moved
// tail are cleared; the section image's bytes are undetermined until the
// caller fills them. The edited file is the buffer's first new_length bytes.
//
// Fails, before the first byte changes, with
// - ExecutableSrcBufferTooSmall: `image_length` exceeds the buffer, or the
//   result would not fit it;
// - EndOfStream: a header, table, section or segment lies beyond the image;
// - InvalidElfMagic: the image does not begin with the ELF magic;
// - NotSupported: not a little-endian x86-64 ELF64 executable with the
//   standard header sizes, or `z_fdata` is not a section with contents that
//   is the only content of the last loadable segment (readable and writable),
//   with nothing loaded or referenced by a segment behind it;
// - CorruptedData: loadable segments out of address order or overlapping,
//   one with more bytes in the file than in memory, a section or the
//   section header table overlapping `z_fdata`'s bytes in the file, or a
//   section alignment that is not a power of two;
// - InvalidStrtabSize: the section-name string table is not a string table
//   or does not end with a zero byte;
// - NoFileDataSection: no section is named "z_fdata";
// - NewSizeTooSmall: the section image is smaller than `z_fdata` is now.
Result<EnlargedImage> make_room_for_section_image(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                                  std::uint64_t section_image_size);

}  // namespace sitepack::elf
