/*
 * Tests parse_head and its helpers on hand-built request heads. Accepted heads must yield the
 * listed method, target, version, keep-alive, length, codings and header values, as slices into
 * the input. Refused heads must yield HttpHeadersInvalid, UnknownHttpMethod or
 * VersionNotSupported. Smaller tests pin down parse_content_length, line_breaks_are_crlf and the
 * transfer-encoding framing flags. The last test feeds every shared framing case to scanner_feed
 * in many delivery pieces and then parses the head it found, tying the scanner to the parser.
 */
#include "http/head_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framing_cases.h"
#include "http/head_scanner.h"

namespace sitepack::http {
namespace {

// ByteSlice::of views the string's own bytes, as the pointer checks below show, so the result's
// slices stay valid only while head lives.
Result<ParsedRequest> parse(const std::string& head) { return parse_head(ByteSlice::of(head)); }

// A head from a request line and header lines, exactly these.
std::string bare_head_of(const std::string& request_line, const std::string& headers = "") {
    // The last CR LF is the empty line that ends the head, so each header line passed in must
    // already end in CR LF; bare_head_of("GET / HTTP/1.1") is "GET / HTTP/1.1\r\n\r\n".
    return request_line + "\r\n" + headers + "\r\n";
}

// The same with a host line first, which every HTTP/1.1 head needs.
std::string head_of(const std::string& request_line, const std::string& headers = "") {
    // The host line always comes first, so a row that adds its own Host line has two and expects a
    // refusal.
    return bare_head_of(request_line, "Host: h\r\n" + headers);
}

// Expected results for one accepted head. The defaults describe a keep-alive HTTP/1.1 GET of /
// with no length, no codings and none of the three values, so each row names only what differs.
// Designated initializers must follow this member order.
struct Fields {
    Method method = Method::Get;
    std::string target = "/";
    Version version = Version::Http11;
    bool keep_alive = true;
    std::optional<std::uint64_t> content_length{};
    TransferCoding transfer_coding = TransferCoding::None;
    ContentCoding content_coding = ContentCoding::Identity;
    // nullopt means the header was absent; an empty string means it was present and empty, as
    // "expect:" gives "".
    std::optional<std::string> expectation{};
    std::optional<std::string> range{};
    std::optional<std::string> if_range{};
};

struct ValidCase {
    std::string head;
    Fields fields;
};

// Turns a parsed slice into text for comparison, keeping absent apart from empty.
std::optional<std::string> text_of(const std::optional<ByteSlice>& s) {
    if (!s) return std::nullopt;
    return std::string(s->view());
}

TEST(HeadParser, AcceptedHeadsGiveTheirFields) {
    // Takes the fields by value and swaps only the version, so HTTP/1.0 rows can set the rest with
    // designated initializers; http10({.keep_alive = false}) is a closing 1.0 GET of /.
    const auto http10 = [](Fields f) {
        f.version = Version::Http10;
        return f;
    };
    // In HTTP/1.1 a close token on any Connection line ends keep-alive; HTTP/1.0 also needs a
    // keep-alive token. Tokens match whole and in any case, so "closed" and "keep-alive-x" count
    // for nothing. Codings before chunked land in content_coding, and none is ignored. Where two
    // Transfer-Encoding or Content-Encoding lines appear, the later one's coding is recorded. For
    // Expect, Range and If-Range the last line wins, with surrounding blanks trimmed.
    const ValidCase cases[] = {
        {head_of("GET / HTTP/1.1"), {}},
        {head_of("GET / HTTP/1.0"), http10({.keep_alive = false})},
        {head_of("GET / HTTP/1.0", "Connection: Keep-Alive\r\n"), http10({})},
        // HTTP/1.0 stays open only when it asks for keep-alive, and no close.
        {head_of("GET / HTTP/1.0", "Connection: foo\r\n"), http10({.keep_alive = false})},
        {head_of("GET / HTTP/1.0", "connection:\r\n"), http10({.keep_alive = false})},
        {head_of("GET / HTTP/1.0", "Connection: keep-alive-x, xkeep-alive\r\n"), http10({.keep_alive = false})},
        {head_of("GET / HTTP/1.0", "Connection: x\r\nConnection: KEEP-ALIVE\r\n"), http10({})},
        {head_of("GET / HTTP/1.0", "Connection: keep-alive, close\r\n"), http10({.keep_alive = false})},
        {head_of("GET / HTTP/1.0", "Connection: close\r\nConnection: keep-alive\r\n"), http10({.keep_alive = false})},
        {head_of("GET / HTTP/1.1", "Connection: CLOSE\r\n"), {.keep_alive = false}},
        {head_of("GET / HTTP/1.1", "Connection: close\r\nConnection: keep-alive\r\n"), {.keep_alive = false}},
        {head_of("GET / HTTP/1.1", "CONNECTION: \t close \t\r\n"), {.keep_alive = false}},
        {head_of("GET / HTTP/1.1", "Connection: keep-alive, close\r\n"), {.keep_alive = false}},
        {head_of("GET / HTTP/1.1", "Connection: x,Close ,y\r\n"), {.keep_alive = false}},
        {head_of("GET / HTTP/1.1", "Connection: closed, close-x\r\n"), {}},
        {head_of("GET / HTTP/1.0", "Connection: TE, Keep-Alive\r\n"), http10({})},
        {head_of("GET / HTTP/1.0", "Connection: ,\r\n"), http10({.keep_alive = false})},
        {head_of("HEAD /index.html HTTP/1.1"), {.method = Method::Head, .target = "/index.html"}},
        {head_of("POST /form HTTP/1.1"), {.method = Method::Post, .target = "/form"}},
        {head_of("PUT /x HTTP/1.1"), {.method = Method::Put, .target = "/x"}},
        {head_of("DELETE /x HTTP/1.1"), {.method = Method::Delete, .target = "/x"}},
        {head_of("CONNECT h:1 HTTP/1.1"), {.method = Method::Connect, .target = "h:1"}},
        {head_of("OPTIONS * HTTP/1.1"), {.method = Method::Options, .target = "*"}},
        {head_of("TRACE /t HTTP/1.1"), {.method = Method::Trace, .target = "/t"}},
        {head_of("PATCH /p HTTP/1.1"), {.method = Method::Patch, .target = "/p"}},
        {head_of("GET /a b HTTP/1.1"), {.target = "/a b"}},
        {head_of("GET  HTTP/1.1"), {.target = ""}},
        {head_of("GET   HTTP/1.1"), {.target = " "}},
        {head_of("GET /index.html?x=1 HTTP/1.1"), {.target = "/index.html?x=1"}},
        {head_of("GET http://h/a%20b HTTP/1.1"), {.target = "http://h/a%20b"}},
        {head_of("GET / HTTP/1.1", "X-Anything: y\r\n"), {}},
        // Field names are tokens; values may hold tabs and bytes above 0x7f.
        {head_of("GET / HTTP/1.1", "!#$%&'*+-.^_`|~09az: v\r\n"), {}},
        {head_of("GET / HTTP/1.1", "X-Odd: \xff\t\"v\"\x80 \r\n"), {}},
        // Host: one line in HTTP/1.1, in any case; none or one in HTTP/1.0.
        {bare_head_of("GET / HTTP/1.1", "hOST:\r\n"), {}},
        {bare_head_of("GET / HTTP/1.0"), http10({.keep_alive = false})},
        // Every later 1.x is taken as 1.1.
        {head_of("GET / HTTP/1.2"), {}},
        {head_of("GET / HTTP/1.9", "Connection: close\r\n"), {.keep_alive = false}},
        // One empty line before the request line is not a request.
        {std::string("\r\n").append(head_of("GET /after HTTP/1.1")), {.target = "/after"}},
        // An absolute form is kept as sent (routing takes its path).
        {head_of("GET http://h/app.js?v=1 HTTP/1.1"), {.target = "http://h/app.js?v=1"}},
        {head_of("GET / HTTP/1.1", "Expect: 100-continue\r\n"), {.expectation = "100-continue"}},
        {head_of("GET / HTTP/1.1", "Expect: a\r\nexpect:\r\n"), {.expectation = ""}},
        {head_of("GET / HTTP/1.1", "Content-Length: 1000\r\n"), {.content_length = 1000}},
        {head_of("GET / HTTP/1.1", "Content-Length:\t0 \r\n"), {.content_length = 0}},
        {head_of("GET / HTTP/1.1", "Content-Length: 007\r\n"), {.content_length = 7}},
        {head_of("GET / HTTP/1.1", "content-length: 18446744073709551615\r\n"), {.content_length = UINT64_MAX}},
        {head_of("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n"),
         {.method = Method::Post, .transfer_coding = TransferCoding::Chunked}},
        {head_of("POST / HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n"),
         {.method = Method::Post, .transfer_coding = TransferCoding::Chunked, .content_coding = ContentCoding::Gzip}},
        {head_of("POST / HTTP/1.1", "Transfer-Encoding: x-compress ,  none \r\n"),
         {.method = Method::Post, .content_coding = ContentCoding::Compress}},
        {head_of("POST / HTTP/1.1", "Transfer-Encoding: none\r\n"), {.method = Method::Post}},
        {head_of("POST / HTTP/1.1", "Transfer-Encoding: deflate\r\n"),
         {.method = Method::Post, .content_coding = ContentCoding::Deflate}},
        {head_of("POST / HTTP/1.1", "Transfer-Encoding: none\r\nTransfer-Encoding: chunked\r\n"),
         {.method = Method::Post, .transfer_coding = TransferCoding::Chunked}},
        {head_of("POST / HTTP/1.1", "Content-Encoding: x-gzip\r\n"),
         {.method = Method::Post, .content_coding = ContentCoding::Gzip}},
        {head_of("POST / HTTP/1.1", "Content-Encoding: zstd\r\n"),
         {.method = Method::Post, .content_coding = ContentCoding::Zstd}},
        {head_of("POST / HTTP/1.1", "Content-Encoding: identity\r\nContent-Encoding: compress\r\n"),
         {.method = Method::Post, .content_coding = ContentCoding::Compress}},
        {head_of("GET / HTTP/1.1", "Range: bytes=0-99\r\n"), {.range = "bytes=0-99"}},
        {head_of("GET / HTTP/1.1", "Range: bytes=0-1\r\nrange:  bytes=5-9 \r\n"), {.range = "bytes=5-9"}},
        {head_of("GET / HTTP/1.1", "RANGE:  bytes=1-2 \r\nrange: bytes=3-4\r\n"), {.range = "bytes=3-4"}},
        {head_of("GET / HTTP/1.1", "If-Range: \"abc\"\r\n"), {.if_range = "\"abc\""}},
        {head_of("GET / HTTP/1.1", "if-range:\r\nRanges: x\r\nIf-Ranges: y\r\n"), {.if_range = ""}},
        // Lines after the empty line are not looked at.
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n BROKEN\r\n\r\n", {}},
    };
    // SCOPED_TRACE tags every failure in this iteration with the escaped head. ASSERT_TRUE leaves
    // the test at the first refused head, since the checks below dereference the Result.
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        const Result<ParsedRequest> parsed = parse(c.head);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->method, c.fields.method);
        EXPECT_EQ(parsed->target.view(), c.fields.target);
        EXPECT_EQ(parsed->version, c.fields.version);
        EXPECT_EQ(parsed->keep_alive, c.fields.keep_alive);
        EXPECT_EQ(parsed->content_length, c.fields.content_length);
        EXPECT_EQ(parsed->transfer_coding, c.fields.transfer_coding);
        EXPECT_EQ(parsed->content_coding, c.fields.content_coding);
        EXPECT_EQ(text_of(parsed->expectation), c.fields.expectation);
        EXPECT_EQ(text_of(parsed->range), c.fields.range);
        EXPECT_EQ(text_of(parsed->if_range), c.fields.if_range);
        // The head slice starts at the input's first byte and spans all of it, including a skipped
        // leading empty line and bytes after the ending empty line, as the BROKEN row shows.
        EXPECT_EQ(parsed->head.data, reinterpret_cast<const std::uint8_t*>(c.head.data()));
        EXPECT_EQ(parsed->head.size, c.head.size());
    }
}

// Pins slices to exact addresses. "GET " is four bytes, so the target starts at base + 4, and each
// value starts at its first byte after the blank following the colon.
TEST(HeadParser, FieldsAreSlicesOfTheHead) {
    const std::string head = head_of("GET /where HTTP/1.1", "Expect: e\r\nRange: t\r\n");
    const Result<ParsedRequest> parsed = parse(head);
    ASSERT_TRUE(parsed.ok());
    const auto* base = reinterpret_cast<const std::uint8_t*>(head.data());
    EXPECT_EQ(parsed->target.data, base + 4);
    EXPECT_EQ(parsed->expectation->data, base + head.find("e\r\nRange"));
    EXPECT_EQ(parsed->range->data, base + head.find("t\r\n\r\n"));
}

// Each head must be refused with HttpHeadersInvalid in particular, not with one of the two faults
// tested below.
TEST(HeadParser, RefusedHeadsAreInvalid) {
    // The version must be HTTP/, one digit, a dot and one digit. Only one leading empty line is
    // skipped, and lines end only at CR LF. Folding, blanks before a colon and non-token names are
    // refused. HTTP/1.1 needs exactly one Host line; HTTP/1.0 allows at most one. A
    // Transfer-Encoding that names chunked must name it once, in lowercase and last. Empty items,
    // two content codings, or a content coding alongside Content-Encoding: gzip are refused.
    const std::string refused[] = {
        head_of("G\"T / HTTP/1.1"),  // a method that is not a token
        head_of("G@T / HTTP/1.1"),
        head_of("GET / http/1.1"),
        head_of("GET / HTTP/1"),
        head_of("GET / HTTP/1.1.1"),
        head_of("GET / HTTP/11"),
        head_of("GET / HTTP/a.1"),
        head_of("GET / HTTP/1.x"),
        head_of("GET / HTTP/1.1 "),
        head_of("GET / HTTP/1.10"),
        head_of("GET HTTP/1.1"),   // one space only
        head_of("GET/HTTP/1.1x"),  // no space
        head_of("GET / H"),        // shorter than 10
        head_of(""),
        "\r\n\r\n",
        "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",  // only one empty line is skipped
        std::string("\n").append(head_of("GET / HTTP/1.1")),
        "GET / HTTP/1.1\n\n",  // lines split at CR LF only
        "GET / HTTP/1.1\r\nHost: x\n\n",
        "GET / HTTP/1.1\r\n\n",
        "GET / HTTP/1.1\r\n",  // no empty line
        head_of("GET / HTTP/1.1", " folded: x\r\n"),
        head_of("GET / HTTP/1.1", "Host: x\r\n\tfolded\r\n"),
        head_of("GET / HTTP/1.1", ": no name\r\n"),
        head_of("GET / HTTP/1.1", "Host\r\n"),                // no colon
        head_of("GET / HTTP/1.1", "Content-Length : 5\r\n"),  // blank before the colon
        head_of("GET / HTTP/1.1", "X-Anything\t: y\r\n"),
        // Host missing from HTTP/1.1, or given twice.
        bare_head_of("GET / HTTP/1.1"),
        bare_head_of("GET / HTTP/1.1", "X-Host: h\r\nHosts: h\r\n"),
        head_of("GET / HTTP/1.1", "Host: i\r\n"),
        head_of("GET / HTTP/1.1", "host: h\r\nX: y\r\n"),
        bare_head_of("GET / HTTP/1.0", "Host: a\r\nHost: a\r\n"),
        // Field names that are not tokens.
        head_of("GET / HTTP/1.1", "X-Invalid[]: y\r\n"),
        head_of("GET / HTTP/1.1", "X Y: z\r\n"),
        head_of("GET / HTTP/1.1", "X\"Y: z\r\n"),
        head_of("GET / HTTP/1.1", "X\xff: z\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding\x0b: chunked\r\nContent-Length: 5\r\n"),
        // Control characters in a value, or anywhere else in the head.
        head_of("GET / HTTP/1.1", "X: a\x01b\r\n"),
        head_of("GET / HTTP/1.1", "X: \x7f\r\n"),
        head_of("GET / HTTP/1.1", "X: a\x1f\r\n"),
        head_of("GET / HTTP/1.1", std::string("X: a\0b\r\n", 9)),
        head_of("GET / HTTP/1.1", "X: \x0b\r\n"),
        head_of("GET /a\x01 HTTP/1.1"),
        head_of("GET /\x7f HTTP/1.1"),
        "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",  // CR or LF outside a CR LF pair
        "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n",
        "GET /\n HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\r\n",
        "GET / HTTP/1.1\r\n\r",
        head_of("GET / HTTP/1.1", "Content-Length: 1_000\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: +5\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: -0\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: -1\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: _1\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: 1_\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: +_1\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: +\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: 1 2\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: 0x10\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length:\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: 18446744073709551616\r\n"),
        head_of("GET / HTTP/1.1", "Content-Length: 5\r\nContent-Length: 5\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: Chunked\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: deflate, gzip, chunked\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: chunked, gzip\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: chunked, none\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: chunked,\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: , chunked\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding:\r\n"),
        head_of("POST / HTTP/1.1", "Transfer-Encoding: br\r\n"),
        head_of("POST / HTTP/1.1", "Content-Encoding: gzip\r\nTransfer-Encoding: deflate\r\n"),
        head_of("POST / HTTP/1.1", "Content-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n"),
        head_of("POST / HTTP/1.1", "Content-Encoding: br\r\n"),
        head_of("POST / HTTP/1.1", "Content-Encoding: GZIP\r\n"),
        head_of("POST / HTTP/1.1", "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n"),
        // A transfer-encoding line in HTTP/1.0, whatever it names and whatever comes with it.
        head_of("POST / HTTP/1.0", "Transfer-Encoding: chunked\r\n"),
        head_of("POST / HTTP/1.0", "Connection: keep-alive\r\nTransfer-Encoding: gzip, chunked\r\n"),
        head_of("POST / HTTP/1.0", "Transfer-Encoding: gzip\r\n"),
        head_of("POST / HTTP/1.0", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
        head_of("POST / HTTP/1.0", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
        head_of("GET / HTTP/1.0", "Transfer-Encoding: none\r\n"),
    };
    // ASSERT_FALSE stops at the first head that parses; the code check then catches a head refused
    // for another reason.
    for (const std::string& head : refused) {
        const Result<ParsedRequest> parsed = parse(head);
        ASSERT_FALSE(parsed.ok()) << testing::PrintToString(head);
        EXPECT_EQ(parsed.error(), ErrorCode::HttpHeadersInvalid) << testing::PrintToString(head);
    }
}

// Heads that are well formed but ask for what this server does not offer.
TEST(HeadParser, UnknownMethodsAndOtherMajorVersionsAreTheirOwnFaults) {
    // These rows fix the order of checks. An unsupported major version, 0.9 included, is reported
    // even with an unknown method or a bad field name. A missing Host line in HTTP/1.1 is a field
    // fault that comes before the unknown method. HTTP/1.0 needs no Host line, so PROPFIND there
    // reaches the method check. Methods match whole and case-sensitively.
    const std::pair<std::string, ErrorCode> cases[] = {
        {head_of("BREW / HTTP/1.1"), ErrorCode::UnknownHttpMethod},
        {head_of("get / HTTP/1.1"), ErrorCode::UnknownHttpMethod},  // methods are case-sensitive
        {head_of("GETS / HTTP/1.1"), ErrorCode::UnknownHttpMethod},
        {head_of("GE / HTTP/1.1"), ErrorCode::UnknownHttpMethod},
        {head_of("GETTING / HTTP/1.1"), ErrorCode::UnknownHttpMethod},
        {head_of("M-SEARCH * HTTP/1.1"), ErrorCode::UnknownHttpMethod},
        {bare_head_of("PROPFIND / HTTP/1.0"), ErrorCode::UnknownHttpMethod},
        {head_of("GET / HTTP/2.0"), ErrorCode::VersionNotSupported},
        {head_of("GET / HTTP/3.0"), ErrorCode::VersionNotSupported},
        {head_of("GET / HTTP/0.9"), ErrorCode::VersionNotSupported},
        {bare_head_of("GET / HTTP/2.0", "X Y: anything\r\n"), ErrorCode::VersionNotSupported},
        {head_of("BREW / HTTP/2.0"), ErrorCode::VersionNotSupported},
        // A fault in the fields goes first.
        {bare_head_of("BREW / HTTP/1.1"), ErrorCode::HttpHeadersInvalid},
        {head_of("BREW / HTTP/1.1", "X Y: z\r\n"), ErrorCode::HttpHeadersInvalid},
    };
    for (const auto& [head, fault] : cases) {
        const Result<ParsedRequest> parsed = parse(head);
        ASSERT_FALSE(parsed.ok()) << testing::PrintToString(head);
        EXPECT_EQ(parsed.error(), fault) << testing::PrintToString(head);
    }
}

// has_transfer_encoding is set by any Transfer-Encoding line, even one naming only gzip or none.
// In these rows transfer_encoding_ends_chunked holds only when the last coding of the last line is
// chunked: a later gzip line clears it, and the head is still accepted.
TEST(HeadParser, RecordsTransferEncodingFraming) {
    struct Case {
        std::string headers;
        bool present;
        bool ends_chunked;
    };
    const Case cases[] = {
        {"", false, false},
        {"Transfer-Encoding: chunked\r\n", true, true},
        {"Transfer-Encoding: gzip, chunked\r\n", true, true},
        {"Transfer-Encoding: gzip\r\n", true, false},
        {"Transfer-Encoding: none\r\n", true, false},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", true, false},
    };
    for (const Case& c : cases) {
        const Result<ParsedRequest> parsed = parse(head_of("POST / HTTP/1.1", c.headers));
        ASSERT_TRUE(parsed.ok()) << c.headers;
        EXPECT_EQ(parsed->has_transfer_encoding, c.present) << c.headers;
        EXPECT_EQ(parsed->transfer_encoding_ends_chunked, c.ends_chunked) << c.headers;
    }
}

// parse_content_length judges the bare value: decimal digits only, with leading zeros allowed and
// no sign, separator or blank. 18446744073709551615 parses, and one more gives nullopt. parse_head
// accepts blanks around the value, as in "Content-Length:\t0 ", which this function refuses on its
// own.
TEST(HeadParser, ContentLengthSyntax) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"44", 44},
        {"007", 7},
        {"", std::nullopt},
        {"1_000", std::nullopt},
        {"1__0", std::nullopt},
        {"+5", std::nullopt},
        {"-0", std::nullopt},
        {"-0_0", std::nullopt},
        {"-1", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"-", std::nullopt},
        {"-_0", std::nullopt},
        {"+-1", std::nullopt},
        {"1a", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5,5", std::nullopt},
        {"0x10", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse_content_length(ByteSlice::of(value)), expected) << value;
    }
}

// Every CR must be directly followed by LF, and every LF directly preceded by CR. Text with no
// breaks, the empty string included, passes, while a trailing lone CR as in "a\r\nb\r" fails.
TEST(HeadParser, LineBreaksMustBeCrLfPairs) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},      {"a\r\nb\r\n\r\n", true}, {"\r\n\r\n", true}, {"\n", false},   {"\r", false},
        {"a\rb", false}, {"\r\r\n", false},        {"\r\n\n", false},  {"\n\r", false}, {"a\r\nb\r", false},
    };
    for (const auto& [bytes, paired] : cases) {
        EXPECT_EQ(line_breaks_are_crlf(ByteSlice::of(bytes)), paired) << testing::PrintToString(bytes);
    }
}

// The head of every framing case is found and judged the same whether it
// comes whole, one byte per feed or in any two pieces; only the heads that
// the connection refuses (status 400) fail to parse.
TEST(HeadParser, FramingHeadsWhateverTheDeliveryPieces) {
    // Deliveries are the whole request, one byte per piece, and every split into two non-empty
    // pieces, so an n-byte request runs n + 1 times; a 10-byte request would run 11 times.
    for (const framing::FramingCase& k : framing::framing_cases()) {
        SCOPED_TRACE(k.name);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(k.request.data()),
                                                  k.request.size());
        std::vector<std::vector<std::size_t>> deliveries{{bytes.size()}, std::vector<std::size_t>(bytes.size(), 1)};
        for (std::size_t split = 1; split < bytes.size(); ++split) deliveries.push_back({split, bytes.size() - split});
        for (const std::vector<std::size_t>& pieces : deliveries) {
            // A fresh scanner per delivery. The test adds up what each feed returns and takes the
            // sum as the head's length.
            ScannerState scanner = ScannerState::Start;
            std::size_t at = 0;
            std::size_t head_length = 0;
            for (const std::size_t piece : pieces) {
                head_length += scanner_feed(scanner, bytes.subspan(at, piece));
                at += piece;
            }
            // Every framing case, refused ones included, has an ending empty line that the scanner
            // must reach.
            ASSERT_EQ(scanner, ScannerState::Finished) << "first piece " << pieces.front();
            const std::string head = k.request.substr(0, head_length);
            // kHidden always follows the head, so finding it inside means the scanner read past
            // the head's end.
            ASSERT_EQ(head.find(framing::kHidden), std::string::npos);
            const Result<ParsedRequest> parsed = parse(head);
            // Only rows the connection answers with 400 may fail to parse; the first piece's size
            // names the failing delivery.
            ASSERT_EQ(parsed.ok(), k.status != 400) << "first piece " << pieces.front();
            if (!parsed.ok()) {
                EXPECT_EQ(parsed.error(), ErrorCode::HttpHeadersInvalid);
            }
        }
    }
}

}  // namespace
}  // namespace sitepack::http
