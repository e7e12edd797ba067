#pragma once
// Writing one complete response for a parsed request, and the closing answer
// for a request that could not be answered normally.

#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/error_code.h"
#include "base/result.h"
#include "http/request.h"
#include "http/response_head.h"
#include "http/server_state.h"

namespace sitepack::http {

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
