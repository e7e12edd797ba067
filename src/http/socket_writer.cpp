/*
 * Buffers small writes in the send buffer and sends larger ones with a gathered send that puts the
 * buffered bytes first, so output order is kept without copying large pieces. drain is the single
 * send step: write and write_several loop on it until their bytes have left, and flush loops on it
 * until the buffer is empty.
 */
#include "http/socket_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sitepack::http {
namespace {

constexpr std::size_t kMostBuffersPerSend = 8;
// Longer pieces are split over several buffer entries, with at most eight entries per send.
constexpr std::uint64_t kMostBytesPerBuffer = 0xffffffffULL;  // a 32-bit length per buffer

}  // namespace

SocketWriter::SocketWriter(const platform::Socket& socket, std::span<std::uint8_t> buffer)
    : buffer_(buffer), socket_(socket) {}

Result<std::uint64_t> SocketWriter::drain(std::span<const ByteSlice> pieces) {
    std::array<platform::ConstBytes, kMostBuffersPerSend> buffers;
    std::size_t count = 0;
    const auto add = [&](const std::uint8_t* data, std::uint64_t size) {
        while (size > 0 && count < buffers.size()) {
            const std::uint64_t part = std::min(size, kMostBytesPerBuffer);
            buffers[count++] = {data, static_cast<std::size_t>(part)};
            data += part;
            size -= part;
        }
    };
    const std::uint64_t buffered = end_;
    add(buffer_.data(), buffered);
    for (const ByteSlice& piece : pieces) add(piece.data, piece.size);
    if (count == 0) return std::uint64_t{0};

    const Result<std::size_t> sent = platform::send_gathered(socket_, std::span(buffers).first(count), timeout_ms_);
    if (!sent) {
        saved_error_ = sent.error();
        return ErrorCode::WriteFailed;
    }
    // Only part of the buffer was sent: the rest moves to the front, and none of the pieces counts
    // as sent.
    if (*sent < buffered) {
        const std::size_t left = static_cast<std::size_t>(buffered - *sent);
        std::memmove(buffer_.data(), buffer_.data() + *sent, left);
        end_ = left;
        return std::uint64_t{0};
    }
    end_ = 0;
    // Example: 100 buffered bytes and 150 sent leave the buffer empty and report 50 bytes of the
    // pieces as sent.
    return static_cast<std::uint64_t>(*sent - buffered);
}

Status SocketWriter::write(ByteSlice bytes) {
    if (bytes.size <= buffer_.size() - end_) {
        if (bytes.size > 0) std::memcpy(buffer_.data() + end_, bytes.data, bytes.size);
        end_ += bytes.size;
        return {};
    }
    // Too large for the free space: it leaves from its own memory.
    while (bytes.size > 0) {
        // drain returns 0 while buffered bytes remain unsent, then the count of bytes sent
        // directly from `bytes`.
        const std::uint64_t consumed = TRY(drain(std::span(&bytes, 1)));
        bytes.data += consumed;
        bytes.size -= consumed;
    }
    return {};
}

Status SocketWriter::write_several(std::span<const ByteSlice> pieces) {
    std::uint64_t total = 0;
    for (const ByteSlice& piece : pieces) total += piece.size;
    if (total <= buffer_.size() - end_) {
        for (const ByteSlice& piece : pieces) {
            if (piece.size > 0) std::memcpy(buffer_.data() + end_, piece.data, piece.size);
            end_ += piece.size;
        }
        return {};
    }
    std::size_t index = 0;
    std::uint64_t offset = 0;  // into pieces[index]
    std::array<ByteSlice, kMostBuffersPerSend> window;
    while (index < pieces.size()) {
        std::size_t count = 0;
        // The first window entry is the unsent rest of the current piece; later pieces follow
        // whole, up to eight entries.
        window[count++] = {pieces[index].data + offset, pieces[index].size - offset};
        for (std::size_t next = index + 1; next < pieces.size() && count < window.size(); ++next) {
            window[count++] = pieces[next];
        }
        std::uint64_t left = TRY(drain(std::span(window).first(count)));
        // Advances past every piece that was fully sent and keeps the offset into the one that was
        // partly sent.
        while (index < pieces.size() && left >= pieces[index].size - offset) {
            left -= pieces[index].size - offset;
            offset = 0;
            ++index;
        }
        offset += left;
    }
    return {};
}

Status SocketWriter::flush() {
    while (end_ > 0) {
        TRY(drain({}));
    }
    return {};
}

}  // namespace sitepack::http
