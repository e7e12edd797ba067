/*
 * Compresses a whole buffer with brotli at the highest quality and largest window, into an output
 * sized from BrotliEncoderMaxCompressedSize and then trimmed to what was written.
 */
#include <brotli/encode.h>

#include <new>

#include "compress/variant_encoders.h"

namespace sitepack {

bool brotli_is_built_in() { return true; }

Result<std::vector<std::uint8_t>> brotli_encode(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> encoded;
    try {
        encoded.resize(BrotliEncoderMaxCompressedSize(bytes.size()));
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
    // 0: the size is too large for the encoder to bound.
    if (encoded.empty()) return ErrorCode::CompressionFailed;
    // `written` goes in as the buffer's capacity and comes back as the number of bytes the encoder
    // produced.
    std::size_t written = encoded.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                               bytes.data(), &written, encoded.data())) {
        return ErrorCode::CompressionFailed;
    }
    encoded.resize(written);
    return encoded;
}

}  // namespace sitepack
