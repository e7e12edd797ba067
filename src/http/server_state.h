#pragma once
// The per-connection state of the HTTP layer: the socket reader over the
// receive buffer, the socket writer over the send buffer, and where the
// connection stands between requests.
//
// Use per connection:
//   HttpServerState http(socket, receive_buffer, send_buffer);
//   http.set_read_timeout(10'000); http.set_write_timeout(30'000);
//   for (;;) {
//       Result<ParsedRequest> request = http.receive_head();
//       if (!request) { ... respond_closing(http, status) for 400/431 ...; break; }
//       if (Status s = respond(*request, body, options); !s) { ... 417 ...; break; }
//       if (!http.keeps_alive()) break;
//   }

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/error_code.h"
#include "base/result.h"
#include "http/request.h"
#include "http/socket_reader.h"
#include "http/socket_writer.h"
#include "platform/sockets.h"

namespace sitepack::http {

// Where the connection stands.
enum class ReaderState : std::uint8_t {
    Ready,                   // no request in progress; any body consumed
    HeadReceived,            // a head is parsed; its body is untouched
    RemainingContentLength,  // payload: body bytes still to come
    ChunkState,              // payload: position in the chunked syntax
    Closing,                 // the connection closes after the answer
};

class HttpServerState {
public:
    // Buffers of 4096 bytes each; the largest head accepted is the receive
    // buffer's length. The socket stays with its owner, who keeps it open
    // while the state is in use. Cannot fail.
    HttpServerState(const platform::Socket& socket, std::span<std::uint8_t> receive_buffer,
                    std::span<std::uint8_t> send_buffer);
    HttpServerState(const HttpServerState&) = delete;  // parsed requests point at it
    HttpServerState& operator=(const HttpServerState&) = delete;

    // Bounds for the socket operations, in milliseconds (platform::kNoTimeout
    // waits forever). The read timeout bounds the whole of one receive_head
    // (from its call) and each receive while a body is dropped; the write
    // timeout bounds each send that makes no progress. A timed-out operation
    // reports ReadFailed / WriteFailed with saved error ConnectionTimedOut.
    void set_read_timeout(std::int32_t timeout_ms);
    void set_write_timeout(std::int32_t timeout_ms);

    // Receives and parses the next request head. Pipelined bytes already in the
    // receive buffer come first. Fails with HttpHeadersOversize,
    // HttpConnectionClosing (peer closed before any byte of a head, or the
    // connection is not in a state to read another head), HttpRequestTruncated,
    // ReadFailed (cause in reader_error()) or HttpHeadersInvalid.
    Result<ParsedRequest> receive_head();

    // After a successful respond: whether the connection carries the next
    // request (the answer kept it alive and the request's body is consumed).
    bool keeps_alive() const;

    ErrorCode reader_error() const { return in_.saved_error(); }
    ErrorCode writer_error() const { return out_.saved_error(); }
    // Why a chunked body stopped being read, when it did.
    std::optional<ErrorCode> body_error() const { return body_error_; }
    // The trailer section of the last chunked body (empty when there was none).
    ByteSlice trailers() const { return trailers_; }

    ReaderState reader_state() const { return reader_state_; }
    std::uint64_t reader_payload() const { return reader_payload_; }

    SocketReader& in() { return in_; }
    SocketWriter& out() { return out_; }
    const SocketReader& in() const { return in_; }
    const SocketWriter& out() const { return out_; }

    // Used by the body readers and the response writer.
    void set_reader_state(ReaderState state, std::uint64_t payload = 0) {
        reader_state_ = state;
        reader_payload_ = payload;
    }
    void set_body_error(ErrorCode error) { body_error_ = error; }
    void set_trailers(ByteSlice trailers) { trailers_ = trailers; }
    void set_answer_keeps_alive(bool keeps_alive) { answer_keeps_alive_ = keeps_alive; }

private:
    SocketReader in_;
    SocketWriter out_;
    ReaderState reader_state_ = ReaderState::Ready;
    std::uint64_t reader_payload_ = 0;
    ByteSlice trailers_;
    std::optional<ErrorCode> body_error_;
    std::size_t maximum_head_length_;
    bool answer_keeps_alive_ = false;
};

}  // namespace sitepack::http
