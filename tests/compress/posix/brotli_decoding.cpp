/*
 * Decodes a whole brotli stream in one call into a buffer of `limit` bytes and trims it to the
 * decoded length. Any non-success result, including output too large for the buffer, yields
 * nothing.
 */
#include "compress/brotli_decoding.h"

#include <brotli/decode.h>

namespace sitepack {

std::optional<std::vector<std::uint8_t>> brotli_decode(const std::vector<std::uint8_t>& encoded, std::size_t limit) {
    std::vector<std::uint8_t> decoded(limit);
    std::size_t size = decoded.size();
    if (BrotliDecoderDecompress(encoded.size(), encoded.data(), &size, decoded.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    decoded.resize(size);
    return decoded;
}

}  // namespace sitepack
