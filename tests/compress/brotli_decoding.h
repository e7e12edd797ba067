#pragma once
// Brotli's own decoder where the build has the library (the native one); the
// Windows build has none and stores no brotli forms to decode.

#include <cstdint>
#include <optional>
#include <vector>

namespace sitepack {

// The decoded bytes (at most `limit`), or nothing when the input is not a
// whole brotli stream or the decoder is not built in.
std::optional<std::vector<std::uint8_t>> brotli_decode(const std::vector<std::uint8_t>& encoded, std::size_t limit);

}  // namespace sitepack
