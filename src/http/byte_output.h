#pragma once
// Where a response head is written: an interface over the place the bytes
// go, and the fixed buffer that a connection sends its answer's head from.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_slice.h"
#include "base/result.h"

namespace sitepack::http {

class ByteOutput {
public:
    virtual Status write(ByteSlice bytes) = 0;
    virtual Status write_several(std::span<const ByteSlice> pieces) = 0;

protected:
    ~ByteOutput() = default;
};

// Appends to a fixed span. A write that does not fit whole writes nothing and
// fails with HttpHeadersOversize.
class BufferOutput final : public ByteOutput {
public:
    explicit BufferOutput(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

    Status write(ByteSlice bytes) override;
    Status write_several(std::span<const ByteSlice> pieces) override;

    std::size_t size() const { return size_; }

private:
    std::span<std::uint8_t> buffer_;
    std::size_t size_ = 0;
};

}  // namespace sitepack::http
