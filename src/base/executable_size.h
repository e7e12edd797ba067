#pragma once
// The limit on the program's own image, which the executable writer holds in
// a buffer, and what the image editors report to the writer. Offsets and sizes
// are 64-bit here; a format with narrower fields (PE) checks its own limits.

#include <cstdint>

namespace sitepack {

// Own executables of this size or larger are refused; the image buffer holds
// this much and room for the edited tail.
inline constexpr std::uint32_t kOwnExecutableLimit = 0x1400000;  // 20 MiB

// How an image editor laid out the edited file around the section image, in
// the buffer that held the program's own image: the head (the buffer's first
// section_image_offset bytes, edited in place) comes first, then the section
// image, then the tail (tail_length bytes at tail_at, behind the own image in
// the buffer). The writer streams the three in that order, so the section
// image never needs to be in memory.
struct EnlargedImage {
    std::uint64_t section_image_offset = 0;  // the start of `z_fdata`'s data
    std::uint64_t section_image_size = 0;
    std::uint64_t tail_at = 0;
    std::uint64_t tail_length = 0;

    std::uint64_t new_length() const { return section_image_offset + section_image_size + tail_length; }
};

}  // namespace sitepack
