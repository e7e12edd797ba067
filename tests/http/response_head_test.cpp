/*
 * Pins down the exact bytes that write_response_head and write_closing_head put into a fixed
 * buffer through BufferOutput. head_cases builds HeadCase rows that pair ResponseOptions with the
 * request version, the keep-alive choice and the body size, and each row's output is compared in
 * full. A last test fills most of a small buffer first, to show that a piece too large for the
 * space left fails with HttpHeadersOversize and leaves the earlier bytes as they were.
 */
#include "http/response_head.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sitepack::http {
namespace {

ByteSlice slice(const char* text) { return ByteSlice::of(text); }

// The defaults let a row stop after its expected text: an HTTP/1.1 request, a kept-alive
// connection and an empty body.
struct HeadCase {
    const char* name;
    ResponseOptions options;
    std::string expected;
    Version request_version = Version::Http11;
    bool keep_alive = true;
    std::uint64_t body_size = 0;
};

// Every other option keeps its default, so a row built from this differs from a plain 200 row only
// in its status.
ResponseOptions with_status(std::uint16_t status) {
    ResponseOptions options;
    options.status = status;
    return options;
}

const HeaderLine kAllow[] = {{slice("allow"), slice("GET, HEAD")}};
const HeaderLine kExtraHeaders[] = {{slice("allow"), slice("GET, HEAD")}, {slice("content-type"), slice("text/html")}};
const HeaderLine kContentType[] = {{slice("content-type"), slice("text/plain")}};
const ByteSlice kLocationPieces[] = {slice("/my%20docs"), slice("/"), slice("?q=1")};

// The first rows show the connection rule. A kept HTTP/1.1 request gets no connection line, a
// closed one gets connection: close, and a kept HTTP/1.0 request gets connection: keep-alive. The
// status line says HTTP/1.1 unless options.version is Http10, and a status with no table phrase,
// such as 299, 0 or 1023, ends in a bare space.
std::vector<HeadCase> head_cases() {
    std::vector<HeadCase> cases = {
        {"200 framed by its length", {}, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", Version::Http11, true, 5},
        {"closed", {}, "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 5\r\n\r\n", Version::Http11, false, 5},
        {"kept for an HTTP/1.0 client",
         {},
         "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\ncontent-length: 0\r\n\r\n",
         Version::Http10},
        {"closed for an HTTP/1.0 client",
         {},
         "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 0\r\n\r\n",
         Version::Http10,
         false},
        {"404", with_status(404), "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n"},
        {"405", with_status(405), "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\n\r\n"},
        {"status without phrase", with_status(299), "HTTP/1.1 299 \r\ncontent-length: 0\r\n\r\n"},
        {"status 300", with_status(300), "HTTP/1.1 300 Multiple Choice\r\ncontent-length: 0\r\n\r\n"},
        {"status 0", with_status(0), "HTTP/1.1 0 \r\ncontent-length: 0\r\n\r\n"},
        {"status 1023", with_status(1023), "HTTP/1.1 1023 \r\ncontent-length: 0\r\n\r\n"},
    };
    // The connection line and the extra lines together.
    const HeadCase with_allow[] = {
        {"kept, with allow", with_status(200), "HTTP/1.1 200 OK\r\ncontent-length: 5\r\nallow: GET, HEAD\r\n\r\n",
         Version::Http11, true, 5},
        {"closed, with allow", with_status(404),
         "HTTP/1.1 404 Not Found\r\nconnection: close\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n\r\n",
         Version::Http11, false, 0},
        {"kept for HTTP/1.0, with allow", with_status(299),
         "HTTP/1.1 299 \r\nconnection: keep-alive\r\ncontent-length: 12\r\nallow: GET, HEAD\r\n\r\n", Version::Http10,
         true, 12},
    };
    // k is a copy, so setting extra_headers changes only the row pushed, not with_allow. In these
    // rows the connection line comes first, content-length next and the extra lines last.
    for (HeadCase k : with_allow) {
        k.options.extra_headers = kAllow;
        cases.push_back(k);
    }
    // The phrase is always the status table's; the length always frames
    // the body, however large, and whether or not the connection stays.
    cases.push_back({"the table's phrase", with_status(410), "HTTP/1.1 410 Gone\r\ncontent-length: 0\r\n\r\n"});
    // body_size is set after construction; UINT64_MAX must appear in full as 18446744073709551615,
    // so the length field is not cut short at the largest value.
    HeadCase largest{
        "the largest body framed by its length", {}, "HTTP/1.1 200 OK\r\ncontent-length: 18446744073709551615\r\n\r\n"};
    largest.body_size = UINT64_MAX;
    cases.push_back(largest);
    // With both the answer and the request at HTTP/1.0 and the connection closed, no connection
    // line is written, since closing is already the HTTP/1.0 default.
    HeadCase closed_v10{"HTTP/1.0 answer closed, framed by its length",
                        {},
                        "HTTP/1.0 200 OK\r\ncontent-length: 5\r\n\r\n",
                        Version::Http10,
                        false,
                        5};
    closed_v10.options.version = Version::Http10;
    cases.push_back(closed_v10);
    HeadCase extra{"extra headers in order", with_status(405),
                   "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n"
                   "content-type: text/html\r\n\r\n"};
    extra.options.extra_headers = kExtraHeaders;
    cases.push_back(extra);
    // ByteRange{2, 5} covers bytes 2 through 5 inclusive, so against a total of 26 the body is 4
    // bytes, matching content-length: 4. content-range and accept-ranges sit between
    // content-length and the extra content-type line.
    HeadCase part{"206 with its range", with_status(206),
                  "HTTP/1.1 206 Partial Content\r\ncontent-length: 4\r\ncontent-range: bytes 2-5/26\r\n"
                  "accept-ranges: bytes\r\ncontent-type: text/plain\r\n\r\n"};
    part.options.content_range = ContentRange{ByteRange{2, 5}, 26};
    part.options.accepts_ranges = true;
    part.options.extra_headers = kContentType;
    part.body_size = 4;
    cases.push_back(part);
    HeadCase part_at_the_top{"206 at the top of the range", with_status(206),
                             "HTTP/1.1 206 Partial Content\r\ncontent-length: 1\r\n"
                             "content-range: bytes 18446744073709551614-18446744073709551614/18446744073709551615\r\n"
                             "accept-ranges: bytes\r\n\r\n"};
    // At the top of the 64-bit range the first and last positions are both UINT64_MAX - 1, one
    // byte of a UINT64_MAX total, so each number must print in full.
    part_at_the_top.options.content_range = ContentRange{ByteRange{UINT64_MAX - 1, UINT64_MAX - 1}, UINT64_MAX};
    part_at_the_top.options.accepts_ranges = true;
    part_at_the_top.body_size = 1;
    cases.push_back(part_at_the_top);
    HeadCase whole{
        "200 that accepts ranges", {}, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\naccept-ranges: bytes\r\n\r\n"};
    whole.options.accepts_ranges = true;
    whole.body_size = 3;
    cases.push_back(whole);
    HeadCase refused{"416", with_status(416),
                     "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-length: 0\r\ncontent-range: bytes */0\r\n\r\n"};
    refused.options.content_range = ContentRange{std::nullopt, 0};
    cases.push_back(refused);
    // The location value is the three pieces joined with no separator: /my%20docs, / and ?q=1 give
    // /my%20docs/?q=1, written after content-length.
    HeadCase moved{"301 with a location in pieces", with_status(301),
                   "HTTP/1.1 301 Moved Permanently\r\ncontent-length: 0\r\nlocation: /my%20docs/?q=1\r\n\r\n"};
    moved.options.location = kLocationPieces;
    cases.push_back(moved);
    // The request here keeps the default HTTP/1.1 and keep_alive of true, yet an HTTP/1.0 status
    // line that stays alive must still say connection: keep-alive.
    HeadCase v10_kept{
        "HTTP/1.0 answer kept alive", {}, "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\ncontent-length: 0\r\n\r\n"};
    v10_kept.options.version = Version::Http10;
    cases.push_back(v10_kept);
    HeadCase v10_closed{
        "HTTP/1.0 answer closed", {}, "HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\n", Version::Http10, false};
    v10_closed.options.version = Version::Http10;
    cases.push_back(v10_closed);
    return cases;
}

TEST(ResponseHead, IsWrittenIntoAFixedBufferByteForByte) {
    for (const HeadCase& k : head_cases()) {
        SCOPED_TRACE(k.name);
        // A zeroed 512-byte array holds the longest row; out.size() gives how many bytes were
        // written, and only that prefix is compared.
        std::array<std::uint8_t, 512> buffer{};
        BufferOutput out(buffer);
        ASSERT_TRUE(write_response_head(out, k.request_version, k.body_size, k.options, k.keep_alive).ok());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), out.size()), k.expected);
    }
}

// In each case the closing head carries only the status line, connection: close and
// content-length: 0, with the phrase taken from the status table.
TEST(ResponseHead, ClosingAnswersCarryOnlyAStatus) {
    const std::pair<std::uint16_t, std::string> cases[] = {
        {400, "HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
        {431, "HTTP/1.1 431 Request Header Fields Too Large\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
        {417, "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
    };
    for (const auto& [status, expected] : cases) {
        std::array<std::uint8_t, 256> buffer{};
        BufferOutput out(buffer);
        ASSERT_TRUE(write_closing_head(out, status).ok()) << status;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), out.size()), expected);
    }
}

// The 30-byte buffer already holds the 13 bytes of "HTTP/1.1 431 ", leaving 17, too few for the
// closing head. The call fails with HttpHeadersOversize and out.size() stays 13, so no part of the
// failed piece was written.
TEST(ResponseHead, APieceThatDoesNotFitIsNotWrittenAtAll) {
    std::array<std::uint8_t, 30> buffer{};
    BufferOutput out(buffer);
    ASSERT_TRUE(out.write(ByteSlice::of("HTTP/1.1 431 ")).ok());
    const Status closing = write_closing_head(out, 431);
    ASSERT_FALSE(closing.ok());
    EXPECT_EQ(closing.error(), ErrorCode::HttpHeadersOversize);
    EXPECT_EQ(out.size(), 13u);
}

}  // namespace
}  // namespace sitepack::http
