#pragma once
// The socket reader: fills the receive buffer from the connection socket.
// Bytes buffer[seek .. end] are received but not yet consumed.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error_code.h"
#include "base/result.h"
#include "platform/sockets.h"

namespace sitepack::http {

class SocketReader {
public:
    SocketReader(const platform::Socket& socket, std::span<std::uint8_t> buffer);

    // One receive into the free part of the buffer (unread bytes are moved to
    // the front first when the buffer's end is reached). EndOfStream when the
    // peer closed its side; ReadFailed with the cause in saved_error().
    Status fill();
    Status fill_within(std::int32_t timeout_ms);

    // One receive that drops up to `count` bytes: the unread bytes must have
    // been dropped already. Bytes beyond `count` stay buffered as unread.
    // Returns the count dropped; EndOfStream / ReadFailed as for fill.
    Result<std::uint64_t> drop_from_socket(std::uint64_t count);

    std::span<std::uint8_t> unread() const { return buffer_.subspan(seek_, end_ - seek_); }
    std::size_t unread_count() const { return end_ - seek_; }
    void consume(std::size_t count) { seek_ += count; }
    void drop_unread() { seek_ = end_ = 0; }
    // Moves the unread bytes to the front of the buffer (seek becomes 0).
    void move_unread_to_front();

    std::span<std::uint8_t> buffer() const { return buffer_; }
    std::size_t seek() const { return seek_; }
    std::size_t end() const { return end_; }
    ErrorCode saved_error() const { return saved_error_; }
    std::int32_t timeout_ms() const { return timeout_ms_; }
    void set_timeout_ms(std::int32_t timeout_ms) { timeout_ms_ = timeout_ms; }

private:
    Status fail(ErrorCode cause);

    std::span<std::uint8_t> buffer_;
    std::size_t seek_ = 0;
    std::size_t end_ = 0;
    const platform::Socket& socket_;  // outlives the reader
    ErrorCode saved_error_ = ErrorCode{};
    std::int32_t timeout_ms_ = platform::kNoTimeout;
};

}  // namespace sitepack::http
