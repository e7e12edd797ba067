/*
 * Keeps buffer[seek, end) as bytes that were received but not consumed, refilling or compacting
 * the buffer on demand, and can discard body bytes straight from the socket through a stack area.
 * Failures save their cause and report ReadFailed; a peer close reports EndOfStream without saving
 * anything.
 */
#include "http/socket_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sitepack::http {

namespace {
// The most one socket drop throws away; the surplus lands in the receive buffer.
constexpr std::size_t kDropAreaSize = 4096;
}  // namespace

SocketReader::SocketReader(const platform::Socket& socket, std::span<std::uint8_t> buffer)
    : buffer_(buffer), socket_(socket) {}

Status SocketReader::fail(ErrorCode cause) {
    saved_error_ = cause;
    return ErrorCode::ReadFailed;
}

void SocketReader::move_unread_to_front() {
    if (seek_ == 0) return;
    const std::size_t count = end_ - seek_;
    if (count > 0) std::memmove(buffer_.data(), buffer_.data() + seek_, count);
    seek_ = 0;
    end_ = count;
}

Status SocketReader::fill() { return fill_within(timeout_ms_); }

Status SocketReader::fill_within(std::int32_t timeout_ms) {
    if (seek_ == end_) {
        seek_ = end_ = 0;
    } else if (end_ == buffer_.size()) {
        move_unread_to_front();
    }
    // Still full after compacting means every byte is unread, so nothing more can be received.
    if (end_ == buffer_.size()) return fail(ErrorCode::StreamTooLong);  // full of unread bytes
    const Result<std::size_t> received = platform::receive(socket_, buffer_.subspan(end_), timeout_ms);
    if (!received) return fail(received.error());
    if (*received == 0) return ErrorCode::EndOfStream;
    end_ += *received;
    return {};
}

Result<std::uint64_t> SocketReader::drop_from_socket(std::uint64_t count) {
    std::array<std::uint8_t, kDropAreaSize> drop_area;
    // Any unread bytes are forgotten here, which is why they must be dropped beforehand.
    seek_ = end_ = 0;
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(count, drop_area.size()));
    const Result<std::size_t> received =
        platform::receive_two(socket_, std::span(drop_area).first(first), buffer_, timeout_ms_);
    if (!received) return fail(received.error()).error();
    if (*received == 0) return ErrorCode::EndOfStream;
    // Example: a count of 10000 gives a 4096-byte drop area; receiving 5000 bytes drops 4096 and
    // leaves 904 unread at the buffer's front.
    const std::size_t dropped = std::min(*received, first);
    end_ = *received - dropped;
    return static_cast<std::uint64_t>(dropped);
}

}  // namespace sitepack::http
