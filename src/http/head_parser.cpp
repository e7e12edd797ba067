#include "http/head_parser.h"

#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/number_parse.h"
#include "http/name_table.h"

namespace sitepack::http {
namespace {

constexpr NameTable<Method, 9, 7> kMethods({{
    {"GET", Method::Get},
    {"PUT", Method::Put},
    {"HEAD", Method::Head},
    {"POST", Method::Post},
    {"TRACE", Method::Trace},
    {"PATCH", Method::Patch},
    {"DELETE", Method::Delete},
    {"CONNECT", Method::Connect},
    {"OPTIONS", Method::Options},
}});

constexpr NameTable<TransferCoding, 2, 7> kTransferCodings({{
    {"none", TransferCoding::None},
    {"chunked", TransferCoding::Chunked},
}});

constexpr NameTable<ContentCoding, 7, 10> kContentCodings({{
    {"zstd", ContentCoding::Zstd},
    {"gzip", ContentCoding::Gzip},
    {"x-gzip", ContentCoding::Gzip},
    {"deflate", ContentCoding::Deflate},
    {"compress", ContentCoding::Compress},
    {"identity", ContentCoding::Identity},
    {"x-compress", ContentCoding::Compress},
}});

ByteSlice sub(ByteSlice s, std::uint64_t from, std::uint64_t to) { return {s.data + from, to - from}; }
ByteSlice sub(ByteSlice s, std::uint64_t from) { return sub(s, from, s.size); }

std::optional<std::uint64_t> find_byte(ByteSlice s, std::uint8_t byte) {
    if (s.size == 0) return std::nullopt;
    const void* hit = std::memchr(s.data, byte, s.size);
    if (hit == nullptr) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - s.data);
}

std::optional<std::uint64_t> find_last_byte(ByteSlice s, std::uint8_t byte) {
    for (std::uint64_t i = s.size; i > 0; --i) {
        if (s.data[i - 1] == byte) return i - 1;
    }
    return std::nullopt;
}

// The index of the next CR LF, absent when there is none.
std::optional<std::uint64_t> find_crlf(ByteSlice s) {
    std::uint64_t from = 0;
    while (from < s.size) {
        const std::optional<std::uint64_t> cr = find_byte(sub(s, from), '\r');
        if (!cr) return std::nullopt;
        const std::uint64_t at = from + *cr;
        if (at + 1 < s.size && s.data[at + 1] == '\n') return at;
        from = at + 1;
    }
    return std::nullopt;
}

bool is_blank(std::uint8_t b) { return b == ' ' || b == '\t'; }

ByteSlice trim(ByteSlice s, bool tabs_too) {
    const auto blank = [tabs_too](std::uint8_t b) { return b == ' ' || (tabs_too && b == '\t'); };
    std::uint64_t from = 0;
    std::uint64_t to = s.size;
    while (from < to && blank(s.data[from])) ++from;
    while (to > from && blank(s.data[to - 1])) --to;
    return sub(s, from, to);
}

bool equals_ignoring_case(ByteSlice s, std::string_view name) { return equals_ignoring_ascii_case(s.view(), name); }

enum class KnownHeader { Connection, Expect, ContentType, ContentLength, ContentEncoding, TransferEncoding, Range, IfRange, Other };

KnownHeader classify(ByteSlice name) {
    switch (name.size) {
        case 5: return equals_ignoring_case(name, "range") ? KnownHeader::Range : KnownHeader::Other;
        case 6: return equals_ignoring_case(name, "expect") ? KnownHeader::Expect : KnownHeader::Other;
        case 8: return equals_ignoring_case(name, "if-range") ? KnownHeader::IfRange : KnownHeader::Other;
        case 10: return equals_ignoring_case(name, "connection") ? KnownHeader::Connection : KnownHeader::Other;
        case 12: return equals_ignoring_case(name, "content-type") ? KnownHeader::ContentType : KnownHeader::Other;
        case 14:
            return equals_ignoring_case(name, "content-length") ? KnownHeader::ContentLength : KnownHeader::Other;
        case 16:
            return equals_ignoring_case(name, "content-encoding") ? KnownHeader::ContentEncoding : KnownHeader::Other;
        case 17:
            return equals_ignoring_case(name, "transfer-encoding") ? KnownHeader::TransferEncoding
                                                                    : KnownHeader::Other;
        default: return KnownHeader::Other;
    }
}

// Whether the comma-separated list holds the token "close" (any ASCII case,
// spaces and tabs around it ignored), whatever else it holds.
bool lists_close(ByteSlice value) {
    for (;;) {
        const std::optional<std::uint64_t> comma = find_byte(value, ',');
        if (equals_ignoring_case(trim(comma ? sub(value, 0, *comma) : value, true), "close")) return true;
        if (!comma) return false;
        value = sub(value, *comma + 1);
    }
}

struct ListSplit {
    ByteSlice last;                      // after the last ",", spaces removed
    std::optional<ByteSlice> remainder;  // before it; absent without a comma
};

ListSplit split_at_last_comma(ByteSlice s) {
    const std::optional<std::uint64_t> comma = find_last_byte(s, ',');
    if (!comma) return {trim(s, false), std::nullopt};
    return {trim(sub(s, *comma + 1), false), sub(s, 0, *comma)};
}

bool apply_transfer_encoding(ByteSlice value, ParsedRequest& request) {
    ListSplit split = split_at_last_comma(value);
    std::optional<ByteSlice> to_place;
    const std::optional<TransferCoding> coding = kTransferCodings.find(split.last);
    request.has_transfer_encoding = true;
    request.transfer_encoding_ends_chunked = coding == TransferCoding::Chunked;
    if (coding) {
        if (request.transfer_coding == TransferCoding::Chunked) return false;
        request.transfer_coding = *coding;
        if (split.remainder) {
            split = split_at_last_comma(*split.remainder);
            to_place = split.last;
        }
    } else {
        to_place = split.last;
    }
    if (to_place) {
        const std::optional<ContentCoding> content = kContentCodings.find(*to_place);
        if (!content || request.content_coding != ContentCoding::Identity) return false;
        request.content_coding = *content;
    }
    return !split.remainder.has_value();
}

// `close_requested` carries a "close" token from one connection line to the
// next: the lines together are one list.
bool apply_header(ByteSlice line, ParsedRequest& request, bool& close_requested) {
    if (line.data[0] == ' ' || line.data[0] == '\t') return false;  // continuation lines are refused
    // A line without a colon, or a name with blanks before its colon, is a
    // field that another reader of the same bytes may take for a known one
    // (a content length, say): such a head cannot be framed safely.
    const std::optional<std::uint64_t> colon = find_byte(line, ':');
    if (!colon) return false;
    const ByteSlice name = sub(line, 0, *colon);
    const ByteSlice value = trim(sub(line, *colon + 1), true);
    if (name.size == 0 || is_blank(name.data[name.size - 1])) return false;
    switch (classify(name)) {
        case KnownHeader::Connection:
            close_requested = close_requested || lists_close(value);
            request.keep_alive = !close_requested;
            return true;
        case KnownHeader::Expect: request.expectation = value; return true;
        case KnownHeader::ContentType: request.content_type = value; return true;
        case KnownHeader::Range: request.range = value; return true;
        case KnownHeader::IfRange: request.if_range = value; return true;
        case KnownHeader::ContentLength: {
            if (request.content_length) return false;
            request.content_length = parse_content_length(value);
            return request.content_length.has_value();
        }
        case KnownHeader::ContentEncoding: {
            if (request.content_coding != ContentCoding::Identity) return false;
            const std::optional<ContentCoding> coding = kContentCodings.find(trim(value, false));
            if (!coding) return false;
            request.content_coding = *coding;
            return true;
        }
        case KnownHeader::TransferEncoding: return apply_transfer_encoding(value, request);
        case KnownHeader::Other: return true;
    }
    return true;
}

bool parse_request_line(ByteSlice line, ParsedRequest& request) {
    if (line.size < 10) return false;
    const std::optional<std::uint64_t> first_space = find_byte(line, ' ');
    if (!first_space) return false;
    const ByteSlice method_token = sub(line, 0, *first_space);
    if (method_token.size < 3 || method_token.size > 7) return false;
    const std::optional<Method> method = kMethods.find(method_token);
    if (!method) return false;
    const std::uint64_t last_space = *find_last_byte(line, ' ');
    if (last_space == *first_space) return false;
    const ByteSlice version = sub(line, last_space + 1);
    if (version == ByteSlice::of("HTTP/1.1")) {
        request.version = Version::Http11;
    } else if (version == ByteSlice::of("HTTP/1.0")) {
        request.version = Version::Http10;
    } else {
        return false;
    }
    request.method = *method;
    request.target = sub(line, *first_space + 1, last_space);
    request.keep_alive = request.version == Version::Http11;
    return true;
}

}  // namespace

std::optional<TransferCoding> find_transfer_coding(ByteSlice name) { return kTransferCodings.find(name); }
std::optional<ContentCoding> find_content_coding(ByteSlice name) { return kContentCodings.find(name); }
std::optional<Method> find_method(ByteSlice name) { return kMethods.find(name); }

std::optional<std::uint64_t> parse_content_length(ByteSlice value) {
    return parse_plain_decimal(value.view());
}

bool line_breaks_are_crlf(ByteSlice bytes) {
    // Every LF follows a CR and every CR precedes an LF; each is found by a
    // block search, so a head costs about one pass per kind.
    for (std::uint64_t from = 0;;) {
        const std::optional<std::uint64_t> lf = find_byte(sub(bytes, from), '\n');
        if (!lf) break;
        const std::uint64_t at = from + *lf;
        if (at == 0 || bytes.data[at - 1] != '\r') return false;
        from = at + 1;
    }
    for (std::uint64_t from = 0;;) {
        const std::optional<std::uint64_t> cr = find_byte(sub(bytes, from), '\r');
        if (!cr) return true;
        const std::uint64_t at = from + *cr;
        if (at + 1 == bytes.size || bytes.data[at + 1] != '\n') return false;
        from = at + 1;
    }
}

Result<ParsedRequest> parse_head(ByteSlice head) {
    // A CR or LF on its own ends a line for some readers and not for others.
    if (!line_breaks_are_crlf(head)) return ErrorCode::HttpHeadersInvalid;
    ParsedRequest request;
    request.head = head;
    ByteSlice rest = head;
    // The bytes before the next CR LF; a line is always ended by CR LF.
    const auto next_line = [&rest]() -> std::optional<ByteSlice> {
        const std::optional<std::uint64_t> end = find_crlf(rest);
        if (!end) return std::nullopt;
        const ByteSlice line = sub(rest, 0, *end);
        rest = sub(rest, *end + 2);
        return line;
    };
    const std::optional<ByteSlice> request_line = next_line();
    if (!request_line || !parse_request_line(*request_line, request)) return ErrorCode::HttpHeadersInvalid;
    bool close_requested = false;
    for (;;) {
        const std::optional<ByteSlice> line = next_line();
        if (!line) return ErrorCode::HttpHeadersInvalid;  // no empty line ended the head
        if (line->size == 0) break;
        if (!apply_header(*line, request, close_requested)) return ErrorCode::HttpHeadersInvalid;
    }
    // HTTP/1.0 has no transfer codings: a reader of that version frames the
    // body by its length or by the end of the connection, whatever the line
    // says, so where the body ends cannot be known for certain (with or
    // without a content length beside it).
    if (request.version == Version::Http10 && request.has_transfer_encoding) return ErrorCode::HttpHeadersInvalid;
    return request;
}

}  // namespace sitepack::http
