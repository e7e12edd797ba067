#pragma once
// Which files are worth storing compressed: text, scripts, styles, JSON,
// SVG, XML, source maps, manifests, wasm and uncompressed fonts, told by the
// name's extension. Images, archives and compressed fonts are left alone:
// compressing them again gains nothing.

#include <cstdint>
#include <string_view>

namespace sitepack {

// Files smaller than this rarely gain from compression: a response head
// outweighs what is saved.
inline constexpr std::uint64_t kSmallestCompressedFile = 1024;

// Whether a file of this name (a path or a key; the extension after the last
// "." of the last segment, in any case) is of a compressible type.
bool is_compressible_name(std::string_view name);

}  // namespace sitepack
