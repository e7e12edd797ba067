#pragma once
// Writing one complete response for a parsed request, and the closing answer
// for a request that could not be answered normally.

#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/error_code.h"
#include "base/result.h"
#include "http/byte_range.h"
#include "http/request.h"
#include "http/server_state.h"

namespace sitepack::http {

struct HeaderLine {
    ByteSlice name;
    ByteSlice value;
};

struct ResponseOptions {
    std::uint16_t status = 200;              // 0-1023
    Version version = Version::Http11;       // of the status line
    std::optional<ByteSlice> reason;         // absent: the status table's phrase
    bool keep_alive = true;                  // the server permits keeping the connection
    // "content-range: bytes FIRST-LAST/SIZE" or "bytes */SIZE"; absent: no line.
    std::optional<ContentRange> content_range;
    bool accepts_ranges = false;             // "accept-ranges: bytes"
    // "location: " and these pieces one after another, so that a redirect can
    // be made of parts of the request target without copying them; none: no line.
    std::span<const ByteSlice> location;
    std::span<const HeaderLine> extra_headers;  // written in order, unchecked
    // Absent: a content-length line frames the body; Chunked: one chunk;
    // None: no framing line and the connection closes.
    std::optional<TransferCoding> transfer_coding;
};

// Answers the expectation, decides keep-alive (dropping the request body when
// the connection stays open), writes status line, headers and body (none for
// HEAD) and flushes. Fails with HttpExpectationFailed (nothing written) or
// WriteFailed (cause in the state's writer_error()).
Status respond(ParsedRequest& request, ByteSlice body, const ResponseOptions& options);

// Writes and flushes "HTTP/1.1 <status> <phrase>\r\nconnection: close\r\n
// content-length: 0\r\n\r\n" and marks the connection closing. For use after
// receive_head failed or respond failed with HttpExpectationFailed.
Status respond_closing(HttpServerState& state, std::uint16_t status);

// The status of the closing answer for a failure of receive_head or respond:
// HttpHeadersInvalid 400, HttpHeadersOversize 431, HttpExpectationFailed 417;
// absent for failures that get no answer (closed, truncated, socket faults).
std::optional<std::uint16_t> closing_answer_status(ErrorCode error);

}  // namespace sitepack::http
