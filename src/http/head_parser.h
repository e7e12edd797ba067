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

// Fails with HttpHeadersInvalid on any fault of the request line or a header
// line. The result's `server` is null.
Result<ParsedRequest> parse_head(ByteSlice head);

// An unsigned decimal content length: an optional sign, digits and "_"
// separators (not first or last); after "-" only zeros. Absent on any fault,
// overflow included.
std::optional<std::uint64_t> parse_content_length(ByteSlice value);

std::optional<TransferCoding> find_transfer_coding(ByteSlice name);
std::optional<ContentCoding> find_content_coding(ByteSlice name);
std::optional<Method> find_method(ByteSlice name);

}  // namespace sitepack::http
