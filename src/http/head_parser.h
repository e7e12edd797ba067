#pragma once
// Turns the bytes of a request head (terminator included) into the fields of
// the parsed request. Pure: no I/O, no allocation; every field is a slice of
// the given bytes.

#include <cstdint>
#include <optional>

#include "base/byte_slice.h"
#include "base/result.h"
#include "http/request.h"

namespace sitepack::http {

// One empty line before the request line is skipped. Fails with
// HttpHeadersInvalid on any fault of the request line or a header line (a
// field name that is not a token, a control character other than tab), on a
// CR or LF outside a CR LF pair anywhere in the head, on a transfer-encoding
// line in an HTTP/1.0 head, on more than one host line and on an HTTP/1.1
// head without one. A well-formed head with a major version other than 1
// fails with VersionNotSupported; one whose method is a token of no known
// method, with UnknownHttpMethod. HTTP/1.x above 1.1 is taken as HTTP/1.1.
Result<ParsedRequest> parse_head(ByteSlice head);

// An unsigned decimal content length: one or more ASCII digits and nothing
// else. Absent on any other byte, on an empty value and on overflow.
std::optional<std::uint64_t> parse_content_length(ByteSlice value);

// Whether every CR and every LF in `bytes` belongs to a CR LF pair.
bool line_breaks_are_crlf(ByteSlice bytes);

std::optional<TransferCoding> find_transfer_coding(ByteSlice name);
std::optional<ContentCoding> find_content_coding(ByteSlice name);
std::optional<Method> find_method(ByteSlice name);

}  // namespace sitepack::http
