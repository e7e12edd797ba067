#include "http/head_parser.h"

#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/number_parse.h"
#include "http/name_table.h"
#include "http/token.h"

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

ByteSlice trim(ByteSlice s, bool tabs_too) {
    const auto blank = [tabs_too](std::uint8_t b) { return b == ' ' || (tabs_too && b == '\t'); };
    std::uint64_t from = 0;
    std::uint64_t to = s.size;
    while (from < to && blank(s.data[from])) ++from;
    while (to > from && blank(s.data[to - 1])) --to;
    return sub(s, from, to);
}

bool equals_ignoring_case(ByteSlice s, std::string_view name) { return equals_ignoring_ascii_case(s.view(), name); }

enum class KnownHeader {
    Host,
    Connection,
    Expect,
    ContentLength,
    ContentEncoding,
    TransferEncoding,
    Range,
    IfRange,
    IfNoneMatch,
    AcceptEncoding,
    Other
};

KnownHeader classify(ByteSlice name) {
    switch (name.size) {
        case 4: return equals_ignoring_case(name, "host") ? KnownHeader::Host : KnownHeader::Other;
        case 5: return equals_ignoring_case(name, "range") ? KnownHeader::Range : KnownHeader::Other;
        case 6: return equals_ignoring_case(name, "expect") ? KnownHeader::Expect : KnownHeader::Other;
        case 8: return equals_ignoring_case(name, "if-range") ? KnownHeader::IfRange : KnownHeader::Other;
        case 10: return equals_ignoring_case(name, "connection") ? KnownHeader::Connection : KnownHeader::Other;
        case 13: return equals_ignoring_case(name, "if-none-match") ? KnownHeader::IfNoneMatch : KnownHeader::Other;
        case 15:
            return equals_ignoring_case(name, "accept-encoding") ? KnownHeader::AcceptEncoding : KnownHeader::Other;
        case 14: return equals_ignoring_case(name, "content-length") ? KnownHeader::ContentLength : KnownHeader::Other;
        case 16:
            return equals_ignoring_case(name, "content-encoding") ? KnownHeader::ContentEncoding : KnownHeader::Other;
        case 17:
            return equals_ignoring_case(name, "transfer-encoding") ? KnownHeader::TransferEncoding : KnownHeader::Other;
        default: return KnownHeader::Other;
    }
}

// Whether the comma-separated list holds `token` (any ASCII case, spaces
// and tabs around it ignored), whatever else it holds.
bool lists_token(ByteSlice value, std::string_view token) {
    for (;;) {
        const std::optional<std::uint64_t> comma = find_byte(value, ',');
        if (equals_ignoring_case(trim(comma ? sub(value, 0, *comma) : value, true), token)) return true;
        if (!comma) return false;
        value = sub(value, *comma + 1);
    }
}

// Whether `bytes` hold a control character other than tab, CR and LF (those
// two are judged by their pairing): no field value and no request line may
// carry one, and a reader that stops at NUL would see another head.
bool has_control_bytes(ByteSlice bytes) {
    for (std::uint64_t i = 0; i < bytes.size; ++i) {
        const std::uint8_t b = bytes.data[i];
        if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f) return true;
    }
    return false;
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

void add_line(ListField& field, ByteSlice value) {
    if (field.first) {
        field.repeated = true;
    } else {
        field.first = value;
    }
}

// What the connection lines and host lines say together, across lines.
struct HeadTally {
    bool close_requested = false;       // a "close" token on any connection line
    bool keep_alive_requested = false;  // a "keep-alive" token on any connection line
    unsigned host_lines = 0;
};

bool apply_header(ByteSlice line, ParsedRequest& request, HeadTally& tally) {
    // A line without a colon, a continuation line (it starts with a blank),
    // or a name with blanks or other non-token bytes before its colon is a
    // field that another reader of the same bytes may take for a known one (a
    // content length, say): such a head cannot be framed safely.
    const std::optional<std::uint64_t> colon = find_byte(line, ':');
    if (!colon) return false;
    const ByteSlice name = sub(line, 0, *colon);
    const ByteSlice value = trim(sub(line, *colon + 1), true);
    if (!is_token(name)) return false;
    switch (classify(name)) {
        case KnownHeader::Host: ++tally.host_lines; return true;
        case KnownHeader::Connection:
            tally.close_requested = tally.close_requested || lists_token(value, "close");
            tally.keep_alive_requested = tally.keep_alive_requested || lists_token(value, "keep-alive");
            return true;
        case KnownHeader::Expect: request.expectation = value; return true;
        case KnownHeader::Range: request.range = value; return true;
        case KnownHeader::IfRange: request.if_range = value; return true;
        case KnownHeader::IfNoneMatch: add_line(request.if_none_match, value); return true;
        case KnownHeader::AcceptEncoding: add_line(request.accept_encoding, value); return true;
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

// "HTTP/" digit "." digit: 1.0 is HTTP/1.0 and every later 1.x is answered
// as 1.1, the highest this server speaks; another major version is
// VersionNotSupported; anything else is HttpHeadersInvalid.
Result<Version> parse_version(ByteSlice text) {
    const auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    if (text.size != 8 || text.view().substr(0, 5) != "HTTP/" || !digit(text.data[5]) || text.data[6] != '.' ||
        !digit(text.data[7])) {
        return ErrorCode::HttpHeadersInvalid;
    }
    if (text.data[5] != '1') return ErrorCode::VersionNotSupported;
    return text.data[7] == '0' ? Version::Http10 : Version::Http11;
}

// The request line: method, target and version. A method that is a token
// but not one of the known names is reported as UnknownHttpMethod through
// `method_known`, so that the rest of the head is still judged first.
Status parse_request_line(ByteSlice line, ParsedRequest& request, bool& method_known) {
    const std::optional<std::uint64_t> first_space = find_byte(line, ' ');
    if (!first_space) return ErrorCode::HttpHeadersInvalid;
    const ByteSlice method_token = sub(line, 0, *first_space);
    if (!is_token(method_token)) return ErrorCode::HttpHeadersInvalid;
    const std::uint64_t last_space = *find_last_byte(line, ' ');
    if (last_space == *first_space) return ErrorCode::HttpHeadersInvalid;
    request.version = TRY(parse_version(sub(line, last_space + 1)));
    const std::optional<Method> method = kMethods.find(method_token);
    method_known = method.has_value();
    request.method = method.value_or(Method::Get);
    request.target = sub(line, *first_space + 1, last_space);
    return Status::success();
}

}  // namespace

std::optional<TransferCoding> find_transfer_coding(ByteSlice name) { return kTransferCodings.find(name); }
std::optional<ContentCoding> find_content_coding(ByteSlice name) { return kContentCodings.find(name); }
std::optional<Method> find_method(ByteSlice name) { return kMethods.find(name); }

std::optional<std::uint64_t> parse_content_length(ByteSlice value) { return parse_plain_decimal(value.view()); }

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
    if (!line_breaks_are_crlf(head) || has_control_bytes(head)) return ErrorCode::HttpHeadersInvalid;
    ParsedRequest request;
    request.head = head;
    ByteSlice rest = head;
    // A client may end a body with an extra CR LF; one empty line before the
    // request line is not a request.
    if (rest.size >= 2 && rest.data[0] == '\r' && rest.data[1] == '\n') rest = sub(rest, 2);
    // The bytes before the next CR LF; a line is always ended by CR LF.
    const auto next_line = [&rest]() -> std::optional<ByteSlice> {
        const std::optional<std::uint64_t> end = find_crlf(rest);
        if (!end) return std::nullopt;
        const ByteSlice line = sub(rest, 0, *end);
        rest = sub(rest, *end + 2);
        return line;
    };
    const std::optional<ByteSlice> request_line = next_line();
    if (!request_line) return ErrorCode::HttpHeadersInvalid;
    bool method_known = false;
    TRY(parse_request_line(*request_line, request, method_known));
    HeadTally tally;
    for (;;) {
        const std::optional<ByteSlice> line = next_line();
        if (!line) return ErrorCode::HttpHeadersInvalid;  // no empty line ended the head
        if (line->size == 0) break;
        if (!apply_header(*line, request, tally)) return ErrorCode::HttpHeadersInvalid;
    }
    // Which host the request is for must be certain: HTTP/1.1 names it on
    // exactly one line, HTTP/1.0 on at most one.
    if (tally.host_lines > 1) return ErrorCode::HttpHeadersInvalid;
    if (request.version == Version::Http11 && tally.host_lines == 0) return ErrorCode::HttpHeadersInvalid;
    // HTTP/1.1 stays open unless the client says "close"; HTTP/1.0 only when
    // it asks for "keep-alive" (and says no "close").
    request.keep_alive = !tally.close_requested && (request.version == Version::Http11 || tally.keep_alive_requested);
    // HTTP/1.0 has no transfer codings: a reader of that version frames the
    // body by its length or by the end of the connection, whatever the line
    // says, so where the body ends cannot be known for certain (with or
    // without a content length beside it).
    if (request.version == Version::Http10 && request.has_transfer_encoding) return ErrorCode::HttpHeadersInvalid;
    if (!method_known) return ErrorCode::UnknownHttpMethod;
    return request;
}

}  // namespace sitepack::http
