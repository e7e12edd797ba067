#pragma once
// The socket writer: a buffered writer over the connection socket and the send
// buffer. Pieces that do not fit the free part of the buffer go out in
// gathered sends straight from their own memory, never copied.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_slice.h"
#include "base/error_code.h"
#include "base/result.h"
#include "http/byte_output.h"
#include "platform/sockets.h"

namespace sitepack::http {

class SocketWriter final : public ByteOutput {
public:
    SocketWriter(const platform::Socket& socket, std::span<std::uint8_t> buffer);

    // Each reports nothing or WriteFailed (cause in saved_error()).
    Status write(ByteSlice bytes) override;
    Status write_several(std::span<const ByteSlice> pieces) override;
    Status flush();

    // One gathered send of the buffered bytes followed by `pieces` (at most 8
    // buffers in all). Returns how many bytes of the pieces were consumed.
    Result<std::uint64_t> drain(std::span<const ByteSlice> pieces);

    std::span<const std::uint8_t> buffered() const { return buffer_.first(end_); }
    std::span<std::uint8_t> buffer() const { return buffer_; }
    ErrorCode saved_error() const { return saved_error_; }
    std::int32_t timeout_ms() const { return timeout_ms_; }
    void set_timeout_ms(std::int32_t timeout_ms) { timeout_ms_ = timeout_ms; }

private:
    std::span<std::uint8_t> buffer_;
    std::size_t end_ = 0;
    const platform::Socket& socket_;  // outlives the writer
    ErrorCode saved_error_ = ErrorCode{};
    std::int32_t timeout_ms_ = platform::kNoTimeout;
};

}  // namespace sitepack::http
