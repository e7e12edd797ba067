#pragma once
// What follows a received head before the answer: the client's expectation,
// whether the connection stays open, and dropping the request body so that
// the next request starts at a clean boundary. Bodies are never kept: they are
// dropped in the receive buffer, chunk by chunk, with no memory of their own.

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "http/request.h"
#include "http/server_state.h"
#include "http/socket_writer.h"

namespace sitepack::http {

// Answers "100-continue" (any ASCII case) with the interim response, or fails
// with HttpExpectationFailed for any other expectation (nothing written). An
// HTTP/1.0 client does not wait for an interim response: its "100-continue"
// is dropped without one. WriteFailed only if the interim response cannot be
// buffered.
Status answer_expectation(ParsedRequest& request, SocketWriter& out);

// Whether the expectation is "100-continue" (any ASCII case).
bool expects_continue(const ParsedRequest& request);

// Whether the answer to a request just received can keep the connection: the
// server permits it, the client wishes it, and the framing can be trusted.
// (A body fault found while dropping the body can still turn it off.)
bool answer_may_keep_alive(const ParsedRequest& request, bool server_permits);

// Framing that the connection cannot be trusted past: both a content length
// and a transfer-encoding, a transfer-encoding that does not end in chunked,
// or a body announced on a method that carries none.
bool has_ambiguous_framing(const ParsedRequest& request);

// The keep-alive flag of the answer. When it is true and the request carries a
// body, the body is dropped first (an interim response still buffered is sent
// before); a body fault only turns the flag off. When it is false the reader
// state becomes closing. Fails only with WriteFailed (sending the interim
// response).
Result<bool> decide_keep_alive(ParsedRequest& request, bool server_permits,
                               std::optional<TransferCoding> response_coding);

// The chunk-size line: one or more hexadecimal digits, then CR LF, or an
// extension (";", optionally after spaces or tabs) whose bytes are skipped up
// to CR LF. Anything else, an empty size or a bare LF included, makes the line
// invalid: a size that another reader of the same bytes could read otherwise
// would let a request hide in the body.
struct ChunkLineParser {
    enum class State : std::uint8_t {
        Size,
        Extension,
        AfterCr,
        Data,
        BeforeExtension,  // blanks after the size; ";" must follow
        Invalid,
    };
    State state = State::Size;
    std::uint64_t length = 0;
    bool has_digit = false;

    void feed(std::uint8_t byte);
};

// Consumes the bytes of one request body as its framing says.
class BodyReader {
public:
    enum class Framing : std::uint8_t { ContentLength, Chunked };

    // Moves the reader state from head received to remaining content length
    // (the content length, 0 when absent) or chunk state 0.
    static BodyReader set_up(HttpServerState& state, TransferCoding coding, std::optional<std::uint64_t> length);

    // Drops up to `limit` body bytes and returns how many; EndOfStream when the
    // body is complete (or the peer closed inside a content-length body);
    // ReadFailed on a failed receive or a chunked fault (kept as body error).
    Result<std::uint64_t> discard(std::uint64_t limit);
    // Discards until the end: success when the body was consumed completely.
    Status discard_all();

    Framing framing() const { return framing_; }

private:
    BodyReader(HttpServerState& state, Framing framing) : state_(state), framing_(framing) {}
    Result<std::uint64_t> discard_content_length(std::uint64_t limit);
    Result<std::uint64_t> discard_chunked(std::uint64_t limit);
    ErrorCode chunk_fault(ErrorCode fault);
    Status ensure_unread(std::size_t count);
    Status read_trailers();

    HttpServerState& state_;
    Framing framing_;
};

}  // namespace sitepack::http
