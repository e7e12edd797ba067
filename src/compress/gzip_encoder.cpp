/*
 * Compresses a whole in-memory buffer to gzip in one shot with zlib at its strongest level. The
 * output buffer is sized up front from deflateBound, so a single deflate call with Z_FINISH
 * completes the stream, and the buffer is then trimmed to what was written.
 */
#include <zlib.h>

#include <climits>
#include <new>

#include "compress/variant_encoders.h"

namespace sitepack {

Result<std::vector<std::uint8_t>> gzip_encode(std::span<const std::uint8_t> bytes) {
    // zlib counts in 32-bit units; a larger file is left uncompressed.
    if (bytes.size() > UINT_MAX / 2) return ErrorCode::CompressionFailed;
    z_stream stream{};
    // Window bits 15 + 16: the gzip wrapper instead of zlib's own.
    constexpr int kGzipWindowBits = 15 + 16;
    // 9 is zlib's largest memory level, which trades more internal state for better compression.
    constexpr int kMemoryLevel = 9;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return ErrorCode::CompressionFailed;
    }
    std::vector<std::uint8_t> encoded;
    try {
        // deflateBound is the most the compressed form can take for this input, so one Z_FINISH
        // pass can always end the stream; on allocation failure the stream is ended first so
        // zlib's state is released.
        encoded.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    } catch (const std::bad_alloc&) {
        deflateEnd(&stream);
        return ErrorCode::OutOfMemory;
    }
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = encoded.data();
    stream.avail_out = static_cast<uInt>(encoded.size());
    const int finished = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd frees the stream, and deflateEnd runs on both the
    // success and the failure path.
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    if (finished != Z_STREAM_END) return ErrorCode::CompressionFailed;
    encoded.resize(written);
    return encoded;
}

}  // namespace sitepack
