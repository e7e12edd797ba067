#pragma once
// Where a response head is written: the fixed buffer that a connection sends
// its answer's head from.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_slice.h"
#include "base/result.h"

namespace sitepack::http {

// Appends to a fixed span. A write that does not fit whole writes nothing and
// fails with HttpHeadersOversize.
class BufferOutput {
public:
    explicit BufferOutput(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

    Status write(ByteSlice bytes);
    Status write_several(std::span<const ByteSlice> pieces);

    std::size_t size() const { return size_; }

private:
    std::span<std::uint8_t> buffer_;
    std::size_t size_ = 0;
};

}  // namespace sitepack::http
