#pragma once
// The bytes of a response head: status line, connection line, framing line,
// extra header lines and the empty line, written to a BufferOutput.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/byte_slice.h"
#include "base/result.h"
#include "http/buffer_output.h"
#include "http/byte_range.h"
#include "http/request.h"

namespace sitepack::http {

struct HeaderLine {
    ByteSlice name;
    ByteSlice value;
};

struct ResponseOptions {
    std::uint16_t status = 200;         // 0-1023
    Version version = Version::Http11;  // of the status line
    // "content-range: bytes FIRST-LAST/SIZE" or "bytes */SIZE"; absent: no line.
    std::optional<ContentRange> content_range;
    bool accepts_ranges = false;  // "accept-ranges: bytes"
    // "location: " and these pieces one after another, so that a redirect can
    // be made of parts of the request target without copying them; none: no line.
    std::span<const ByteSlice> location;
    std::span<const HeaderLine> extra_headers;  // written in order, unchecked
};

// The interim answer to "100-continue", always HTTP/1.1.
inline constexpr std::string_view kContinueInterim = "HTTP/1.1 100 Continue\r\n\r\n";

// The head of an answer to a request of `request_version` whose body has
// `body_size` bytes, framed by a content-length line (a 304 has none);
// `keep_alive` is the decided flag (the connection line
// tells the client what it means for it). Reports the output's failure.
Status write_response_head(BufferOutput& out, Version request_version, std::uint64_t body_size,
                           const ResponseOptions& options, bool keep_alive);

// "HTTP/1.1 <status> <phrase>\r\nconnection: close\r\ncontent-length: 0\r\n\r\n":
// the answer to a request that ends its connection (400, 431, 417, 501, 505).
Status write_closing_head(BufferOutput& out, std::uint16_t status);

}  // namespace sitepack::http
