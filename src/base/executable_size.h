#pragma once
// The sizes that a generated executable must keep, shared by the section
// image builder (which refuses a bundle too large before building it) and the
// executable writer (which holds the program's own image and the section
// image in one buffer).

#include <cstdint>

namespace sitepack {

// Every size and offset of the executable formats written is a 32-bit field.
inline constexpr std::uint64_t kLargestExecutable = 0xFFFFFFFF;

// Own executables of this size or larger are refused; the image buffer holds
// this much plus the section image.
inline constexpr std::uint32_t kOwnExecutableLimit = 0x1400000;  // 20 MiB

// The largest section image (record and payload) an output can carry: what
// the 32 bits leave beside the program's own image.
inline constexpr std::uint64_t kLargestSectionImage = kLargestExecutable - kOwnExecutableLimit;

}  // namespace sitepack
