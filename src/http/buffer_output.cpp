/*
 * Copies response-head pieces into a fixed span, checking their summed size against the free room
 * first, so an overflowing write leaves the buffer as it was.
 */
#include "http/buffer_output.h"

#include <cstring>

namespace sitepack::http {

Status BufferOutput::write(ByteSlice bytes) { return write_several(std::span(&bytes, 1)); }

Status BufferOutput::write_several(std::span<const ByteSlice> pieces) {
    std::uint64_t total = 0;
    for (const ByteSlice& piece : pieces) total += piece.size;
    if (total > buffer_.size() - size_) return ErrorCode::HttpHeadersOversize;
    for (const ByteSlice& piece : pieces) {
        // Empty pieces skip the copy, so their data pointer is never handed to `memcpy`.
        if (piece.size > 0) std::memcpy(buffer_.data() + size_, piece.data, piece.size);
        size_ += piece.size;
    }
    return {};
}

}  // namespace sitepack::http
