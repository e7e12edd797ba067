/*
 * Drives respond and respond_closing end to end over the socket pair of fixture::Connection. Each
 * test sends a raw request from the client side, lets c.state parse it with receive_head, answers
 * it, and compares what the client finally reads byte for byte. Rows from answer_cases cover
 * status lines, HEAD, chunked and unframed bodies, ranges, locations and the answer's HTTP
 * version. Further tests check that large bodies are not copied into the send buffer, that a reset
 * peer and a stalled send both come back as WriteFailed with the socket cause kept in
 * writer_error, and the status table's contents.
 */
#include "http/response_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_fixture.h"
#include "http/status_table.h"

namespace sitepack::http {
namespace {

using fixture::Connection;
using fixture::slice;

// One row: the request sent, the body passed to respond, the options, and the whole answer the
// client should receive.
struct AnswerCase {
    const char* name;
    std::string request;
    std::string body;
    ResponseOptions options;
    std::string expected;
};

ResponseOptions with_status(std::uint16_t status) {
    ResponseOptions options;
    options.status = status;
    return options;
}

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// These heads carry no Host line and receive_head still accepts them. The version line sets the
// default for keep-alive, and HEAD keeps the body off the wire.
const std::string kGet11 = "GET / HTTP/1.1\r\n\r\n";
const std::string kGet10 = "GET / HTTP/1.0\r\n\r\n";
const std::string kHead11 = "HEAD / HTTP/1.1\r\n\r\n";
const HeaderLine kExtraHeaders[] = {{slice("allow"), slice("GET, HEAD")}, {slice("content-type"), slice("text/html")}};
const HeaderLine kContentType[] = {{slice("content-type"), slice("text/plain")}};
const ByteSlice kLocationPieces[] = {slice("/my%20docs"), slice("/"), slice("?q=1")};

// An HTTP/1.0 request with default options gets an HTTP/1.1 status line plus connection: close.
// HEAD receives the head with the body's length but none of its bytes.
std::vector<AnswerCase> answer_cases() {
    std::vector<AnswerCase> cases = {
        {"200 with a body", kGet11, "hello", {}, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello"},
        {"HTTP/1.0 client is closed", kGet10, "hello", {},
         "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 5\r\n\r\nhello"},
        {"404 empty", kGet11, "", with_status(404), "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n"},
        {"405 for HEAD", kHead11, "", with_status(405), "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\n\r\n"},
        {"HEAD gets the length but no body", kHead11, "hello", {}, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n"},
        {"status without phrase", kGet11, "", with_status(299), "HTTP/1.1 299 \r\ncontent-length: 0\r\n\r\n"},
        {"status 300", kGet11, "", with_status(300), "HTTP/1.1 300 Multiple Choice\r\ncontent-length: 0\r\n\r\n"},
        {"status 0", kGet11, "", with_status(0), "HTTP/1.1 0 \r\ncontent-length: 0\r\n\r\n"},
        {"status 1023", kGet11, "", with_status(1023), "HTTP/1.1 1023 \r\ncontent-length: 0\r\n\r\n"},
    };
    // When set, options.reason takes the place of the table's phrase, here Not Found for 404.
    AnswerCase reason{"reason replaces the phrase", kGet11, "", with_status(404), "HTTP/1.1 404 Gone Fishing\r\ncontent-length: 0\r\n\r\n"};
    reason.options.reason = slice("Gone Fishing");
    cases.push_back(reason);
    AnswerCase chunked{"chunked 26 bytes", kGet11, kAlphabet, {},
                       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n1a\r\n" + kAlphabet + "\r\n0\r\n\r\n"};
    chunked.options.transfer_coding = TransferCoding::Chunked;
    cases.push_back(chunked);
    AnswerCase chunked_empty{"chunked empty", kGet11, "", {}, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n"};
    chunked_empty.options.transfer_coding = TransferCoding::Chunked;
    cases.push_back(chunked_empty);
    // For HEAD the chunked answer stops after the head, with neither the data chunk nor the
    // closing 0 chunk.
    AnswerCase chunked_head{"chunked HEAD", kHead11, "abc", {}, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"};
    chunked_head.options.transfer_coding = TransferCoding::Chunked;
    cases.push_back(chunked_head);
    // With no transfer coding the head has no length line. The answer adds connection: close, so
    // the end of the connection marks the end of the body.
    AnswerCase unframed{"no framing", kGet11, "hello", {}, "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nhello"};
    unframed.options.transfer_coding = TransferCoding::None;
    cases.push_back(unframed);
    AnswerCase extra{"extra headers in order", kGet11, "", with_status(405),
                     "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n"
                     "content-type: text/html\r\n\r\n"};
    extra.options.extra_headers = kExtraHeaders;
    cases.push_back(extra);
    // The body cdef is bytes 2 to 5 of the alphabet, so the head gives content-length 4 against a
    // 26-byte total.
    AnswerCase part{"206 with its range", kGet11, "cdef", with_status(206),
                    "HTTP/1.1 206 Partial Content\r\ncontent-length: 4\r\ncontent-range: bytes 2-5/26\r\n"
                    "accept-ranges: bytes\r\ncontent-type: text/plain\r\n\r\ncdef"};
    part.options.content_range = ContentRange{ByteRange{2, 5}, 26};
    part.options.accepts_ranges = true;
    part.options.extra_headers = kContentType;
    cases.push_back(part);
    // For HEAD the one-byte body z still yields content-length: 1, but the byte itself is not
    // sent.
    AnswerCase part_head{"206 for HEAD", kHead11, "z", with_status(206),
                         "HTTP/1.1 206 Partial Content\r\ncontent-length: 1\r\n"
                         "content-range: bytes 18446744073709551614-18446744073709551614/18446744073709551615\r\n"
                         "accept-ranges: bytes\r\n\r\n"};
    part_head.options.content_range = ContentRange{ByteRange{UINT64_MAX - 1, UINT64_MAX - 1}, UINT64_MAX};
    part_head.options.accepts_ranges = true;
    cases.push_back(part_head);
    AnswerCase whole{"200 that accepts ranges", kGet11, "abc", {},
                     "HTTP/1.1 200 OK\r\ncontent-length: 3\r\naccept-ranges: bytes\r\n\r\nabc"};
    whole.options.accepts_ranges = true;
    cases.push_back(whole);
    AnswerCase refused{"416", kGet11, "", with_status(416),
                       "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-length: 0\r\ncontent-range: bytes */0\r\n\r\n"};
    refused.options.content_range = ContentRange{std::nullopt, 0};
    cases.push_back(refused);
    AnswerCase moved{"301 with a location in pieces", kGet11, "", with_status(301),
                     "HTTP/1.1 301 Moved Permanently\r\ncontent-length: 0\r\nlocation: /my%20docs/?q=1\r\n\r\n"};
    moved.options.location = kLocationPieces;
    cases.push_back(moved);
    // A redirect answers HEAD with the same head as GET, location included.
    AnswerCase moved_head{"301 for HEAD", kHead11, "", with_status(301),
                          "HTTP/1.1 301 Moved Permanently\r\ncontent-length: 0\r\nlocation: /my%20docs/?q=1\r\n\r\n"};
    moved_head.options.location = kLocationPieces;
    cases.push_back(moved_head);
    // The request is HTTP/1.1 and so kept alive, which makes the HTTP/1.0 status line need
    // connection: keep-alive. In the next row the HTTP/1.0 request closes the connection and no
    // connection line is written.
    AnswerCase v10_kept{"HTTP/1.0 answer kept alive", kGet11, "", {},
                        "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\ncontent-length: 0\r\n\r\n"};
    v10_kept.options.version = Version::Http10;
    cases.push_back(v10_kept);
    AnswerCase v10_closed{"HTTP/1.0 answer closed", kGet10, "", {}, "HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\n"};
    v10_closed.options.version = Version::Http10;
    cases.push_back(v10_closed);
    return cases;
}

// Once respond returns, nothing is left in the connection's output buffer: the answer has been
// handed on rather than left queued.
TEST(Respond, AnswersByteForByte) {
    for (const AnswerCase& k : answer_cases()) {
        SCOPED_TRACE(k.name);
        Connection c;
        ASSERT_TRUE(c.valid());
        c.send(k.request);
        Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_TRUE(request.ok());
        ASSERT_TRUE(respond(*request, slice(k.body), k.options).ok());
        EXPECT_TRUE(c.state->out().buffered().empty());
        EXPECT_EQ(c.answer_after_server_ends(), k.expected);
    }
}

// A ten-byte body fits in the send buffer, so the first bytes of send_buffer are the head followed
// directly by the body, the same bytes the client receives.
TEST(Respond, SmallBodyIsCopiedBehindTheHead) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send(kGet11);
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(respond(*request, slice("0123456789"), {}).ok());
    const std::string expected = "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n0123456789";
    EXPECT_EQ(std::string(c.send_buffer.begin(), c.send_buffer.begin() + expected.size()), expected);
    EXPECT_EQ(c.answer_after_server_ends(), expected);
}

// Bodies that do not fit the send buffer leave from their own memory: after
// the answer the send buffer holds at most the head, never a body byte.
TEST(Respond, LargeBodiesAreNeverCopiedIntoTheSendBuffer) {
    struct Case {
        std::size_t size;
        std::optional<TransferCoding> coding;
        std::string head;
        std::string tail;
    };
    // 1 << 20 is 1048576 bytes, so the chunked row's single size line reads 100000 in hex. After
    // the body come the CRLF that ends the chunk and the zero chunk.
    const Case cases[] = {
        {4096, std::nullopt, "HTTP/1.1 200 OK\r\ncontent-length: 4096\r\n\r\n", ""},
        {1 << 20, std::nullopt, "HTTP/1.1 200 OK\r\ncontent-length: 1048576\r\n\r\n", ""},
        {1 << 20, TransferCoding::Chunked, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n100000\r\n",
         "\r\n0\r\n\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        Connection c;
        ASSERT_TRUE(c.valid());
        c.send(kGet11);
        Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_TRUE(request.ok());
        std::string body(k.size, 'Z');
        // Every 997th byte becomes a letter, so a shifted or reordered body would not match. The
        // rest stay Z for the count below.
        for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
        std::string received;
        // The client drains the socket on its own thread while respond writes, because bodies this
        // large need a reader to get through. shut_down_sending then ends the stream so
        // receive_until_closed returns.
        std::thread client([&] { received = test_support::receive_until_closed(c.client); });
        ResponseOptions options;
        options.transfer_coding = k.coding;
        ASSERT_TRUE(respond(*request, slice(body), options).ok());
        test_support::shut_down_sending(c.server);
        client.join();
        // EXPECT_TRUE with only the size streamed keeps a failed check from printing a megabyte of
        // text.
        EXPECT_TRUE(received == k.head + body + k.tail) << "received " << received.size() << " bytes";
        // No Z in send_buffer means no body byte passed through it. Every byte past the head still
        // holding fixture::kUntouched means nothing else was written there either.
        EXPECT_EQ(std::count(c.send_buffer.begin(), c.send_buffer.end(), 'Z'), 0);
        EXPECT_TRUE(std::all_of(c.send_buffer.begin() + static_cast<std::ptrdiff_t>(k.head.size()), c.send_buffer.end(),
                                [](std::uint8_t b) { return b == fixture::kUntouched; }));
    }
}

TEST(Respond, PeerThatHasGoneIsAWriteFailure) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send(kGet11);
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    test_support::reset_and_close(c.client);
    c.client = {};
    const std::string body(4 << 20, 'x');
    // After the client's reset, respond reports the generic WriteFailed, writer_error keeps the
    // socket-level cause ConnectionResetByPeer, and the connection is no longer kept alive.
    const Status answered = respond(*request, slice(body), {});
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error(), ErrorCode::WriteFailed);
    EXPECT_EQ(c.state->writer_error(), ErrorCode::ConnectionResetByPeer) << error_name(c.state->writer_error());
    EXPECT_FALSE(c.state->keeps_alive());
}

TEST(Respond, SendTimeoutIsAWriteFailure) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send(kGet11);
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    c.state->set_write_timeout(100);
    // The client reads nothing: the socket buffers fill and the send stalls.
    const std::string body(64 << 20, 'x');
    // The client never reads, so the 64 MiB send stalls until the write timeout set above expires.
    // respond then returns WriteFailed and writer_error gives ConnectionTimedOut.
    const Status answered = respond(*request, slice(body), {});
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error(), ErrorCode::WriteFailed);
    EXPECT_EQ(c.state->writer_error(), ErrorCode::ConnectionTimedOut) << error_name(c.state->writer_error());
}

// closing_answer_status maps three head errors to 400, 431 and 417. respond_closing writes the
// status-only closing answer and moves the reader to Closing. The four errors in the second loop
// map to no status, so they get no answer.
TEST(RespondClosing, AnswersWithOnlyAStatus) {
    const std::pair<ErrorCode, std::string> cases[] = {
        {ErrorCode::HttpHeadersInvalid, "HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
        {ErrorCode::HttpHeadersOversize,
         "HTTP/1.1 431 Request Header Fields Too Large\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
        {ErrorCode::HttpExpectationFailed,
         "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
    };
    for (const auto& [error, expected] : cases) {
        Connection c;
        ASSERT_TRUE(c.valid());
        const std::optional<std::uint16_t> status = closing_answer_status(error);
        ASSERT_TRUE(status.has_value()) << error_name(error);
        ASSERT_TRUE(respond_closing(*c.state, *status).ok());
        EXPECT_EQ(c.state->reader_state(), ReaderState::Closing);
        EXPECT_EQ(c.answer_after_server_ends(), expected);
    }
    for (ErrorCode silent : {ErrorCode::HttpConnectionClosing, ErrorCode::HttpRequestTruncated, ErrorCode::ReadFailed,
                             ErrorCode::WriteFailed}) {
        EXPECT_FALSE(closing_answer_status(silent).has_value()) << error_name(silent);
    }
}

TEST(RespondClosing, AfterAnUnparsableHead) {
    Connection c;
    ASSERT_TRUE(c.valid());
    // A header line that starts with a space is a folded continuation, and receive_head rejects
    // it. That error maps to 400, and after the closing answer keeps_alive is false.
    c.send("GET / HTTP/1.1\r\n folded\r\n\r\n");
    const Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_FALSE(request.ok());
    ASSERT_EQ(closing_answer_status(request.error()), 400);
    ASSERT_TRUE(respond_closing(*c.state, 400).ok());
    EXPECT_FALSE(c.state->keeps_alive());
    EXPECT_EQ(c.answer_after_server_ends(),
              "HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n");
}

// Counts the statuses from 0 to 1023 that have a phrase and expects 62. It then checks sample
// phrases by exact text, and a list of codes with none, including gaps such as 209, 306 and 419
// inside the ranges.
TEST(StatusTable, SixtyTwoPhrases) {
    int with_phrase = 0;
    for (std::uint16_t status = 0; status < 1024; ++status) {
        if (reason_phrase(status)) ++with_phrase;
    }
    EXPECT_EQ(with_phrase, 62);
    const std::pair<std::uint16_t, const char*> phrases[] = {
        {100, "Continue"},          {103, "Early Hints"},   {203, "Non-Authoritative Information"},
        {226, "IM Used"},           {300, "Multiple Choice"}, {308, "Permanent Redirect"},
        {418, "I'm a teapot"},      {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {511, "Network Authentication Required"},
    };
    for (const auto& [status, phrase] : phrases) {
        ASSERT_TRUE(reason_phrase(status).has_value()) << status;
        EXPECT_EQ(reason_phrase(status)->view(), phrase);
    }
    for (std::uint16_t none : {0, 99, 199, 209, 299, 306, 419, 420, 427, 430, 509, 512, 1023}) {
        EXPECT_FALSE(reason_phrase(none).has_value()) << none;
    }
}

}  // namespace
}  // namespace sitepack::http
