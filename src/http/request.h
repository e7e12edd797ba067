#pragma once
// The request a received head yields. Every byte slice points into the
// bytes the head was parsed from and stays valid as long as they do.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_slice.h"
#include "http/field_values.h"

namespace sitepack::http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch };

enum class Version : std::uint8_t { Http10, Http11 };

enum class TransferCoding : std::uint8_t { Chunked, None };

enum class ContentCoding : std::uint8_t { Zstd, Gzip, Deflate, Compress, Identity };

struct ParsedRequest {
    Method method = Method::Get;
    ByteSlice target;  // between the first and the last space, unchanged
    Version version = Version::Http11;
    std::optional<ByteSlice> expectation;  // last "expect" line (present even when empty)
    std::optional<ByteSlice> range;        // last "range" line
    std::optional<ByteSlice> if_range;     // last "if-range" line (present even when empty)
    ListField if_none_match;               // "if-none-match" lines
    ListField accept_encoding;             // "accept-encoding" lines
    std::optional<std::uint64_t> content_length;
    TransferCoding transfer_coding = TransferCoding::None;
    // Read only by the parser itself, which refuses a head that names a
    // second content coding, and by its tests; no answer depends on it.
    ContentCoding content_coding = ContentCoding::Identity;
    bool keep_alive = true;  // the client's wish
    ByteSlice head;          // the whole head, terminator included
    // Framing facts the keep-alive decision needs beyond the codings above.
    bool has_transfer_encoding = false;           // any "transfer-encoding" line
    bool transfer_encoding_ends_chunked = false;  // the last line's last element is "chunked"
};

// POST, PUT and PATCH carry a request body; the other methods carry none.
bool method_carries_body(Method method);

// "GET", "HEAD", ... as the request line spells them.
std::string_view method_name(Method method);

}  // namespace sitepack::http
