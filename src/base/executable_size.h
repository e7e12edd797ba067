#pragma once
// The sizes that a generated executable must keep, shared by the section
// image layout (which refuses a bundle too large before laying it out) and the
// executable writer (which holds the program's own image in a buffer), and
// what the image editors report to the writer.

#include <cstdint>

namespace sitepack {

// Every size and offset of the executable formats written is a 32-bit field.
inline constexpr std::uint64_t kLargestExecutable = 0xFFFFFFFF;

// Own executables of this size or larger are refused; the image buffer holds
// this much and room for the edited tail.
inline constexpr std::uint32_t kOwnExecutableLimit = 0x1400000;  // 20 MiB

// The largest section image (record and payload) an output can carry: what
// the 32 bits leave beside the program's own image.
inline constexpr std::uint64_t kLargestSectionImage = kLargestExecutable - kOwnExecutableLimit;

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
