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

// `buffer` holds the image's `image_length` bytes at its start and room
// behind them for the tail. Plans the edit for a section image of
// `section_image_size` bytes at the start of `z_fdata`'s data, then applies
// it in the buffer: the section's size and its segment's file and memory
// sizes become the section image's size, the bytes behind the old end of the
// section move back by a multiple of their alignment, and their section
// offsets and the section header table's offset follow. The head (the
// buffer's first section_image_offset bytes) is edited in place; the tail
// (tail_length bytes at tail_at, the image's end) holds zeros up to the moved
// bytes and then those bytes, edited. The edited file is the head, the
// section image, then the tail.
//
// Fails, before the first byte changes, with
// - ExecutableSrcBufferTooSmall: `image_length` exceeds the buffer, or the
//   tail would not fit behind the image;
// - DataTooLargeForExecutable: the edited file's length passes 64 bits;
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
