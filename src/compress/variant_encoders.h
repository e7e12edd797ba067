#pragma once
// The two encodings a file is stored in beside itself: gzip (zlib's deflate
// at level 9 in the gzip wrapper) and brotli (quality 11). Both take the
// whole file from memory and return the whole encoded form.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace sitepack {

// CompressionFailed when zlib refuses; OutOfMemory.
Result<std::vector<std::uint8_t>> gzip_encode(std::span<const std::uint8_t> bytes);

// Whether this build carries the brotli encoder: the Windows product does not.
bool brotli_is_built_in();

// CompressionFailed when the encoder refuses or is not built in; OutOfMemory.
Result<std::vector<std::uint8_t>> brotli_encode(std::span<const std::uint8_t> bytes);

}  // namespace sitepack
