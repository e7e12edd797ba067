/*
 * brotli_decode ignores both arguments and always returns an empty optional, whatever the input.
 */
#include "compress/brotli_decoding.h"

namespace sitepack {

std::optional<std::vector<std::uint8_t>> brotli_decode(const std::vector<std::uint8_t>&, std::size_t) {
    return std::nullopt;
}

}  // namespace sitepack
