#pragma once
// Editing the ELF image of this program's own executable so that its
// `z_fdata` section carries a section image. `z_fdata` is the only content of
// the last loadable segment, so it can grow in place: the section and its
// segment are enlarged, and what follows them in the file (sections that are
// not loaded, the section header table) moves behind the new end.

#include <cstdint>
#include <span>

#include "base/result.h"

namespace sitepack {

// `buffer` holds the image's `image_length` bytes at its start and must have
// room for the result. Copies `section_image` to the start of `z_fdata`'s
// data, sets the section's size and its segment's file and memory sizes to the
// section image's size, moves the bytes behind the old end of the section
// back by a multiple of their alignment and fixes their section offsets and
// the section header table's offset, all in place. The bytes between the
// section image and the moved tail are cleared. Returns the new file length N:
// bytes 0 to N - 1 of the buffer are the edited file.
//
// Fails, before the first byte changes, with
// - ExecutableSrcBufferTooSmall: `image_length` exceeds the buffer, or the
//   result would not fit it;
// - EndOfStream: a header, table, section or segment lies beyond the image;
// - InvalidCoffMagic: the image does not begin with the ELF magic;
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
Result<std::uint64_t> enlarge_elf_data_section(std::span<std::uint8_t> buffer, std::uint64_t image_length,
                                               std::span<const std::uint8_t> section_image);

}  // namespace sitepack
