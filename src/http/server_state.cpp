/*
 * Reads the next request head for one connection. It checks that the previous request ended at a
 * clean boundary, scans buffered and newly received bytes until the head scanner finishes, then
 * parses the head. Every failure after the state check moves the reader state to Closing, so the
 * connection is not read again. Success leaves the state at HeadReceived for the body readers and
 * the response writer.
 */
#include "http/server_state.h"

#include <algorithm>
#include <chrono>

#include "http/head_parser.h"
#include "http/head_scanner.h"

namespace sitepack::http {
namespace {

// What is left of a bound that started at `start`; kNoTimeout stays unbounded.
std::int32_t remaining_ms(std::int32_t timeout_ms, std::chrono::steady_clock::time_point start) {
    if (timeout_ms < 0) return platform::kNoTimeout;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Example: a 10000 ms bound with 2500 ms elapsed leaves 7500; once past the bound it stays at
    // 0 rather than going negative.
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, timeout_ms - elapsed));
}

}  // namespace

HttpServerState::HttpServerState(const platform::Socket& socket, std::span<std::uint8_t> receive_buffer,
                                 std::span<std::uint8_t> send_buffer)
    : in_(socket, receive_buffer), out_(socket, send_buffer), maximum_head_length_(receive_buffer.size()) {}

void HttpServerState::set_read_timeout(std::int32_t timeout_ms) { in_.set_timeout_ms(timeout_ms); }
void HttpServerState::set_write_timeout(std::int32_t timeout_ms) { out_.set_timeout_ms(timeout_ms); }

bool HttpServerState::keeps_alive() const { return answer_keeps_alive_ && reader_state_ == ReaderState::Ready; }

Result<ParsedRequest> HttpServerState::receive_head() {
    // Cleared so that keeps_alive() stays false until a respond succeeds for this request.
    answer_keeps_alive_ = false;
    switch (reader_state_) {
        case ReaderState::Ready: break;
        case ReaderState::HeadReceived:
        case ReaderState::RemainingContentLength:
        case ReaderState::ChunkState:
        case ReaderState::Closing: return ErrorCode::HttpConnectionClosing;  // no clean request boundary
    }
    trailers_ = {};
    // Pipelined bytes of the next head go to the front so that a head of the
    // buffer's full length always fits.
    in_.move_unread_to_front();
    const auto start = std::chrono::steady_clock::now();
    ScannerState scanner = ScannerState::Start;
    std::size_t head_length = 0;
    const auto fail = [this](ErrorCode error) {
        reader_state_ = ReaderState::Closing;
        return error;
    };
    for (;;) {
        // A head that fills the whole receive buffer without the scanner finishing is too long.
        if (maximum_head_length_ - head_length == 0) return fail(ErrorCode::HttpHeadersOversize);
        const std::span<std::uint8_t> unscanned = in_.unread().subspan(head_length);
        if (unscanned.empty()) {
            const Status filled = in_.fill_within(remaining_ms(in_.timeout_ms(), start));
            if (filled) continue;
            if (filled.error() == ErrorCode::EndOfStream) {
                // A close with no head byte counts as an ordinary close between requests; a close
                // inside a head is a truncation.
                return fail(head_length == 0 ? ErrorCode::HttpConnectionClosing : ErrorCode::HttpRequestTruncated);
            }
            return fail(ErrorCode::ReadFailed);
        }
        // The scanner resumes from its saved state, so only bytes not yet scanned are fed.
        head_length += scanner_feed(scanner, unscanned);
        if (scanner == ScannerState::Finished) {
            const ByteSlice head{in_.unread().data(), head_length};
            in_.consume(head_length);
            reader_state_ = ReaderState::HeadReceived;
            Result<ParsedRequest> parsed = parse_head(head);
            if (!parsed) return fail(ErrorCode::HttpHeadersInvalid);
            parsed->server = this;
            return parsed;
        }
    }
}

}  // namespace sitepack::http
