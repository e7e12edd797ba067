/*
 * Tests how request bodies are consumed and how respond decides whether a connection survives a
 * request. run_body_case sends a request, and a following one when the connection should live on,
 * answers it, and checks keeps_alive, body_error, the trailers, whether the next request is read
 * and whether the answer says connection: close. Further tests drive BodyReader and
 * ChunkLineParser directly, and cover the Expect: 100-continue interim answer and pipelined
 * requests. serve_until_closed replays the shared framing cases, split into two pieces at every
 * offset, to show that a request hidden in a body is never answered.
 */
#include "http/request_body.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_fixture.h"
#include "framing_cases.h"

namespace sitepack::http {
namespace {

using fixture::Connection;

// Only after the first body has been consumed exactly can this request be parsed as the next head,
// so reading it proves where that body ended.
const std::string kNext = "GET /next HTTP/1.1\r\n\r\n";
// Default options: status and keep-alive permission as ResponseOptions sets them.
const ResponseOptions kOk{};

std::string post_chunked(const std::string& body) {
    return "POST /in HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
}

struct BodyCase {
    const char* name;
    std::string request;                 // head and body, sent at once
    bool client_ends = false;            // the client ends its side after sending
    bool keeps_alive = true;             // a following request is read next
    // Absent means the body was read without error.
    std::optional<ErrorCode> body_error{};
    // The trailer section as the state keeps it, ending with its empty line, or empty when there
    // is none.
    std::string trailers{};
    std::optional<bool> announces_close{};  // absent: exactly when not kept alive
};

// Sends the request (and the next one when the connection should survive),
// answers it and checks where the connection stands.
void run_body_case(const BodyCase& k) {
    SCOPED_TRACE(k.name);
    Connection c;
    ASSERT_TRUE(c.valid());
    // kNext is left out when the client ends its side, so that reads reach the end of the stream
    // after the request.
    c.send(k.request + (k.client_ends ? "" : kNext));
    if (k.client_ends) test_support::shut_down_sending(c.client);
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok()) << error_name(request.error());
    // respond deals with the remaining body before it returns, so keeps_alive, body_error and
    // trailers can all be checked right after it.
    ASSERT_TRUE(respond(*request, fixture::slice("ok"), kOk).ok());
    EXPECT_EQ(c.state->keeps_alive(), k.keeps_alive);
    EXPECT_EQ(c.state->body_error(), k.body_error);
    EXPECT_EQ(c.state->trailers().view(), k.trailers);
    if (k.keeps_alive) {
        const Result<ParsedRequest> next = c.state->receive_head();
        ASSERT_TRUE(next.ok()) << error_name(next.error());
        EXPECT_EQ(next->target.view(), "/next");
    }
    // The whole transcript is searched, so any answer that announced a close counts.
    const std::string answer = c.answer_after_server_ends();
    EXPECT_EQ(answer.find("connection: close") != std::string::npos, k.announces_close.value_or(!k.keeps_alive))
        << answer;
}

TEST(RequestBody, ChunkedBodiesAreConsumedToTheirEnd) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    // The sizes are hex: "1A" and "1a" are both 26, the length of the alphabet, and "2710" is
    // 10000, the number of 'd' bytes that follow.
    const BodyCase cases[] = {
        {"one chunk", post_chunked("4\r\nWiki\r\n0\r\n\r\n")},
        {"extension ignored", post_chunked("4;name=value\r\nWiki\r\n0;x\r\n\r\n")},
        {"extension after blanks", post_chunked("4 \t;name=value\r\nWiki\r\n0\t;\r\n\r\n")},
        {"several chunks", post_chunked("3\r\nabc\r\n1A\r\n" + alphabet + "\r\n1a\r\n" + alphabet + "\r\n0\r\n\r\n")},
        {"leading zeros", post_chunked("0004\r\nWiki\r\n0000\r\n\r\n")},
        {"trailer section", post_chunked("4\r\nWiki\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"), false, true,
         std::nullopt, "X-Sum: 1\r\nX-More: 2\r\n\r\n"},
        {"one-byte trailer line", post_chunked("0\r\nX\r\n\r\n"), false, true, std::nullopt, "X\r\n\r\n"},
        {"large chunk", post_chunked("2710\r\n" + std::string(10000, 'd') + "\r\n0\r\n\r\n")},
    };
    for (const BodyCase& k : cases) run_body_case(k);
}

TEST(RequestBody, ChunkedBodyFaultsCloseTheConnection) {
    // Every error here closes the connection. "10000000000000000" has 17 hex digits and so needs
    // more than 64 bits. All sixteen F's is rejected as well, since the parser test below accepts
    // values only up to 0xfffffffffffffffd. A 5000-byte trailer line exceeds the 4096-byte buffer
    // and is reported as oversize, not as an invalid chunk.
    const BodyCase cases[] = {
        {"bare line feed after data", post_chunked("4\r\nWiki\n0\r\n\r\n"), false, false, ErrorCode::HttpChunkInvalid},
        {"bare line feed ends a size line", post_chunked("4\nWiki\r\n0\r\n\r\n"), false, false,
         ErrorCode::HttpChunkInvalid},
        {"non-digit start", post_chunked("G\r\n\r\n"), false, false, ErrorCode::HttpChunkInvalid},
        {"empty size line", post_chunked("\r\n\r\n"), false, false, ErrorCode::HttpChunkInvalid},
        {"trailer section ended by bare line feeds", post_chunked("0\r\nX-Sum: 1\n\n"), false, false,
         ErrorCode::HttpChunkInvalid},
        {"trailer section with a bare CR", post_chunked("0\r\nX-Sum: 1\rX: 2\r\n\r\n"), false, false,
         ErrorCode::HttpChunkInvalid},
        {"other bytes after data", post_chunked("4\r\nWikiXY0\r\n\r\n"), false, false, ErrorCode::HttpChunkInvalid},
        {"CR without LF in a size line", post_chunked("4\rX\nWiki\r\n0\r\n\r\n"), false, false,
         ErrorCode::HttpChunkInvalid},
        {"size beyond 64 bits", post_chunked("10000000000000000\r\nx\r\n0\r\n\r\n"), false, false,
         ErrorCode::HttpChunkInvalid},
        {"size that would wrap past the first digits", post_chunked("18000000000000000\r\nx\r\n0\r\n\r\n"), false,
         false, ErrorCode::HttpChunkInvalid},
        {"size at the very top of the range", post_chunked("FFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n"), false, false,
         ErrorCode::HttpChunkInvalid},
        {"peer closes inside the data", post_chunked("4\r\nWi"), true, false, ErrorCode::HttpChunkTruncated},
        {"peer closes inside a size line", post_chunked("4\r\nWiki\r\n1"), true, false,
         ErrorCode::HttpChunkTruncated},
        {"peer closes before the line end after data", post_chunked("4\r\nWiki\r"), true, false,
         ErrorCode::HttpChunkTruncated},
        {"peer closes inside the trailers", post_chunked("0\r\nX-Sum: 1\r\n"), true, false,
         ErrorCode::HttpChunkTruncated},
        {"trailer section larger than the buffer", post_chunked("0\r\nX-Long: " + std::string(5000, 't') + "\r\n\r\n"),
         false, false, ErrorCode::HttpHeadersOversize},
    };
    for (const BodyCase& k : cases) run_body_case(k);
}

TEST(RequestBody, ContentLengthBodies) {
    // For the length-5 body that ends after "he", the answer has already gone out without a close,
    // and only then does reading the rest hit the end of the stream. That is why announces_close
    // is false even though the connection is not kept.
    const BodyCase cases[] = {
        {"fully buffered", "POST /in HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"larger than the buffer", "PUT /in HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b')},
        {"neither length nor coding: no body", "PATCH /in HTTP/1.1\r\n\r\n"},
        {"length zero", "POST /in HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        // The body ends with the stream; the answer still says keep-alive but
        // there is no next request.
        {"peer closes inside the body", "POST /in HTTP/1.1\r\nContent-Length: 5\r\n\r\nhe", true, false,
         std::nullopt, "", false},
    };
    for (const BodyCase& k : cases) run_body_case(k);
}

TEST(RequestBody, PartlyBufferedBodyIsCompletedFromTheSocket) {
    Connection c;
    ASSERT_TRUE(c.valid());
    // Two of the five body bytes arrive with the head, and the other three are sent later.
    c.send("POST /in HTTP/1.1\r\nContent-Length: 5\r\n\r\nhe");
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    ASSERT_EQ(c.state->in().unread_count(), 2u);
    c.send("llo" + kNext);
    // respond must read the three missing bytes from the socket, since otherwise "llo" would be
    // taken as the start of the next head.
    ASSERT_TRUE(respond(*request, fixture::slice(""), kOk).ok());
    EXPECT_TRUE(c.state->keeps_alive());
    const Result<ParsedRequest> next = c.state->receive_head();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->target.view(), "/next");
}

TEST(RequestBody, ContentLengthReaderDiscardsInSteps) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send("POST /in HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456");
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    // Seven body bytes are buffered and ten are owed. discard(4) takes four of the buffered bytes,
    // leaving a payload of 6.
    BodyReader body = BodyReader::set_up(*c.state, TransferCoding::None, request->content_length);
    EXPECT_EQ(c.state->reader_state(), ReaderState::RemainingContentLength);
    EXPECT_EQ(c.state->reader_payload(), 10u);
    const Result<std::uint64_t> first = body.discard(4);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 4u);
    EXPECT_EQ(c.state->reader_payload(), 6u);
    c.send("789GET");
    // Three buffered bytes and three from the socket make the 6. Bytes beyond the length are left
    // for the next head.
    const Result<std::uint64_t> second = body.discard(100);  // 3 buffered, 3 from the socket
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, 6u);
    EXPECT_EQ(fixture::text({c.state->in().unread().data(), c.state->in().unread_count()}), "GET");
    // Once the payload is exhausted, discard reports EndOfStream and the reader goes back to
    // Ready.
    const Result<std::uint64_t> end = body.discard(100);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), ErrorCode::EndOfStream);
    EXPECT_EQ(c.state->reader_state(), ReaderState::Ready);
}

TEST(RequestBody, ChunkLineParser) {
    struct Case {
        std::string line;
        ChunkLineParser::State state;
        std::uint64_t length;
    };
    // Lengths are hex: "1aF" is 0x1af, which is 431. For "fffffffffffffffe" the length shows the
    // fifteen digits taken before the last one was refused. In "4\t;\n\r\n" a bare LF inside the
    // extension makes the line invalid while the 4 is kept. The last three entries are unfinished
    // lines that stay in their middle states.
    const Case cases[] = {
        {"4\r\n", ChunkLineParser::State::Data, 4},
        {"1aF\r\n", ChunkLineParser::State::Data, 0x1af},
        {"2E\r\n", ChunkLineParser::State::Data, 0x2e},
        {"4;name=value\r\n", ChunkLineParser::State::Data, 4},
        {"4 ; x\r\n", ChunkLineParser::State::Data, 4},
        {"4\t;\n\r\n", ChunkLineParser::State::Invalid, 4},
        {"1aF\n", ChunkLineParser::State::Invalid, 0},
        {"G\r\n", ChunkLineParser::State::Invalid, 0},
        {"\n", ChunkLineParser::State::Invalid, 0},
        {"\r\n", ChunkLineParser::State::Invalid, 0},
        {";x\r\n", ChunkLineParser::State::Invalid, 0},
        {" 4\r\n", ChunkLineParser::State::Invalid, 0},
        {"0x2e\r\n", ChunkLineParser::State::Invalid, 0},
        {"4 \r\n", ChunkLineParser::State::Invalid, 0},
        {"4 x\r\n", ChunkLineParser::State::Invalid, 0},
        {"4g\r\n", ChunkLineParser::State::Invalid, 0},
        {"4\r4", ChunkLineParser::State::Invalid, 4},
        {"4;a\rb", ChunkLineParser::State::Invalid, 4},
        {"fffffffffffffffd\r\n", ChunkLineParser::State::Data, 0xfffffffffffffffdULL},
        {"fffffffffffffffe\r\n", ChunkLineParser::State::Invalid, 0x0fffffffffffffffULL},
        {"4;x", ChunkLineParser::State::Extension, 4},
        {"4 \t", ChunkLineParser::State::BeforeExtension, 4},
        {"4\r", ChunkLineParser::State::AfterCr, 4},
    };
    for (const Case& k : cases) {
        ChunkLineParser parser;
        for (char b : k.line) {
            // Feeding stops at Data or Invalid, so bytes after the point of decision are never
            // given to the parser.
            if (parser.state == ChunkLineParser::State::Data || parser.state == ChunkLineParser::State::Invalid) break;
            parser.feed(static_cast<std::uint8_t>(b));
        }
        EXPECT_EQ(parser.state, k.state) << testing::PrintToString(k.line);
        // length is compared only for lines that end in Data. In the other cases the table value
        // is not checked.
        if (k.state == ChunkLineParser::State::Data) {
            EXPECT_EQ(parser.length, k.length) << k.line;
        }
    }
}

// server_permits becomes options.keep_alive, and coding becomes options.transfer_coding, where
// nullopt leaves the default.
struct KeepAliveCase {
    const char* name;
    std::string request;
    bool server_permits;
    std::optional<TransferCoding> coding;
    bool keeps_alive;
    const char* connection_line;  // in the HTTP/1.1 answer, or "" for none
};

TEST(KeepAlive, DecisionAndConnectionLine) {
    // Answers are always HTTP/1.1, so a kept HTTP/1.0 request needs an explicit connection:
    // keep-alive line and any close is stated. Bodies on GET, HEAD or DELETE, or conflicting and
    // unknown codings, still get an answer, but the connection then closes.
    const KeepAliveCase cases[] = {
        {"HTTP/1.1 GET", "GET / HTTP/1.1\r\n\r\n", true, std::nullopt, true, ""},
        {"HTTP/1.0 GET", "GET / HTTP/1.0\r\n\r\n", true, std::nullopt, false, "connection: close\r\n"},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, std::nullopt, true,
         "connection: keep-alive\r\n"},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true, std::nullopt, false,
         "connection: close\r\n"},
        {"server refuses", "GET / HTTP/1.1\r\n\r\n", false, std::nullopt, false, "connection: close\r\n"},
        {"answer without framing", "GET / HTTP/1.1\r\n\r\n", true, TransferCoding::None, false,
         "connection: close\r\n"},
        {"chunked answer", "GET / HTTP/1.1\r\n\r\n", true, TransferCoding::Chunked, true, ""},
        {"HTTP/1.0 POST keeps its body unread", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", true, std::nullopt,
         false, "connection: close\r\n"},
        {"GET with length zero", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, std::nullopt, true, ""},
        // Framing that cannot be trusted: answered, then closed.
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         std::nullopt, false, "connection: close\r\n"},
        {"coding list ends in gzip", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", true, std::nullopt, false,
         "connection: close\r\n"},
        {"coding none", "POST / HTTP/1.1\r\nTransfer-Encoding: none\r\n\r\n", true, std::nullopt, false,
         "connection: close\r\n"},
        {"chunked then gzip lines", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         true, std::nullopt, false, "connection: close\r\n"},
        {"GET with a body length", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", true, std::nullopt, false,
         "connection: close\r\n"},
        {"GET with chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true, std::nullopt,
         false, "connection: close\r\n"},
        {"HEAD with a body length", "HEAD / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", true, std::nullopt, false,
         "connection: close\r\n"},
        {"DELETE with chunked body", "DELETE / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true,
         std::nullopt, false, "connection: close\r\n"},
    };
    for (const KeepAliveCase& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        ASSERT_TRUE(c.valid());
        c.send(k.request);
        Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_TRUE(request.ok());
        const std::size_t unread_before = c.state->in().unread_count();
        ResponseOptions options;
        options.keep_alive = k.server_permits;
        options.transfer_coding = k.coding;
        ASSERT_TRUE(respond(*request, fixture::slice(""), options).ok());
        EXPECT_EQ(c.state->keeps_alive(), k.keeps_alive);
        if (!k.keeps_alive) {
            EXPECT_EQ(c.state->reader_state(), ReaderState::Closing);
            // When the connection is not kept, the body bytes still sit unread in the buffer,
            // untouched by respond.
            EXPECT_EQ(c.state->in().unread_count(), unread_before);  // the body is never read
        }
        const std::string answer = c.answer_after_server_ends();
        const std::string status_line = "HTTP/1.1 200 OK\r\n";
        ASSERT_EQ(answer.substr(0, status_line.size()), status_line) << answer;
        const std::string rest = answer.substr(status_line.size());
        const std::string line = k.connection_line;
        if (line.empty()) {
            // No connection header may appear anywhere when none is expected, which also rules out
            // a later one.
            EXPECT_EQ(answer.find("connection:"), std::string::npos) << answer;
        } else {
            // The expected connection line must directly follow the status line.
            EXPECT_EQ(rest.substr(0, line.size()), line) << answer;
        }
    }
}

TEST(Expectation, InterimAnswerPrecedesTheBody) {
    // Both spellings are accepted, so the match on the expectation ignores case.
    for (const char* expectation : {"100-continue", "100-Continue"}) {
        SCOPED_TRACE(expectation);
        Connection c;
        ASSERT_TRUE(c.valid());
        c.send(std::string("POST /in HTTP/1.1\r\nExpect: ") + expectation + "\r\nContent-Length: 5\r\n\r\n");
        Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_TRUE(request.ok());
        // Starts as an error, so if the thread never assigns a result, the check below fails.
        Status answered = ErrorCode::Unexpected;
        // The client sends its body only after the interim answer arrived.
        std::thread server([&] { answered = respond(*request, fixture::slice("done"), kOk); });
        // 25 is the exact length of "HTTP/1.1 100 Continue\r\n\r\n", so this read returns only the
        // interim answer and does not wait for the final one.
        const std::string interim = test_support::receive_exactly(c.client, 25);
        EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
        c.send("hello");
        server.join();
        ASSERT_TRUE(answered.ok());
        EXPECT_TRUE(c.state->keeps_alive());
        // The content-length of 4 is that of "done". Only the final answer remains after the
        // interim one was read above.
        EXPECT_EQ(c.answer_after_server_ends(), "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\ndone");
    }
}

TEST(Expectation, InterimAnswerLeavesWithTheFinalOneWhenNoBodyIsRead) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send("GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n");
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(respond(*request, fixture::slice("x"), kOk).ok());
    // Even without a body to read, the interim answer is still written, directly ahead of the
    // final answer in the same stream.
    EXPECT_EQ(c.answer_after_server_ends(),
              "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 1\r\n\r\nx");
}

TEST(Expectation, HttpTenContinueIsIgnored) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send("POST /in HTTP/1.0\r\nExpect: 100-continue\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi");
    Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(respond(*request, fixture::slice(""), kOk).ok());
    EXPECT_TRUE(c.state->keeps_alive());
    // An HTTP/1.0 request gets no interim answer. Its two body bytes are still consumed, and the
    // connection stays open.
    EXPECT_EQ(c.answer_after_server_ends(),
              "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\ncontent-length: 0\r\n\r\n");
}

TEST(Expectation, OtherExpectationsFailWithoutWriting) {
    // The empty value, a longer word, another code and a list all count as unmet expectations.
    for (const char* expectation : {"", "100-continued", "200-ok", "100-continue, x"}) {
        SCOPED_TRACE(expectation);
        Connection c;
        ASSERT_TRUE(c.valid());
        c.send(std::string("POST /in HTTP/1.1\r\nExpect: ") + expectation + "\r\nContent-Length: 2\r\n\r\nhi");
        Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_TRUE(request.ok());
        const Status answered = respond(*request, fixture::slice("x"), kOk);
        ASSERT_FALSE(answered.ok());
        EXPECT_EQ(answered.error(), ErrorCode::HttpExpectationFailed);
        // The failure is reported before anything is buffered, so the caller can still send a
        // different answer.
        EXPECT_TRUE(c.state->out().buffered().empty());
        const std::optional<std::uint16_t> status = closing_answer_status(answered.error());
        // closing_answer_status maps the error to 417, and respond_closing then writes it with a
        // close.
        ASSERT_EQ(status, 417);
        ASSERT_TRUE(respond_closing(*c.state, *status).ok());
        EXPECT_FALSE(c.state->keeps_alive());
        EXPECT_EQ(c.answer_after_server_ends(),
                  "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n");
    }
}

TEST(Pipelining, RequestsAlreadyReceivedAreServedInTurn) {
    Connection c;
    ASSERT_TRUE(c.valid());
    // The second head fills the whole buffer once moved to its front.
    const std::string first = "POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    const std::string filler_start = "GET /2 HTTP/1.1\r\nX-Fill: ";
    // The filler is sized so that the second head is exactly 4096 bytes. Once the first body is
    // consumed and the head moved to the buffer's front, it fills the buffer completely.
    const std::string second = filler_start + std::string(4096 - filler_start.size() - 4, 'f') + "\r\n\r\n";
    const std::string third = "HEAD /3 HTTP/1.1\r\nConnection: close\r\n\r\n";
    std::thread client([&] { test_support::send_all(c.client, first + second + third); });
    std::string targets;
    // At most four receives are tried. The third request asks for a close, so the loop normally
    // ends after it through keeps_alive.
    for (int i = 0; i < 4; ++i) {
        Result<ParsedRequest> request = c.state->receive_head();
        if (!request) {
            EXPECT_EQ(request.error(), ErrorCode::HttpConnectionClosing);
            break;
        }
        targets += std::string(request->target.view()) + " ";
        ASSERT_TRUE(respond(*request, fixture::slice("r"), kOk).ok());
        if (!c.state->keeps_alive()) break;
    }
    client.join();
    EXPECT_EQ(targets, "/1 /2 /3 ");
    const std::string ok = "HTTP/1.1 200 OK\r\ncontent-length: 1\r\n\r\nr";
    // The HEAD answer carries content-length 1 but no body byte, and it announces the close asked
    // for by the request.
    EXPECT_EQ(c.answer_after_server_ends(),
              ok + ok + "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 1\r\n\r\n");
}

// Serves one connection as the server does until it ends: GET is answered
// 200, other methods 405, a head that cannot be used gets its closing answer.
// Returns the targets of the requests answered, in order.
std::vector<std::string> serve_until_closed(HttpServerState& state) {
    std::vector<std::string> targets;
    for (;;) {
        Result<ParsedRequest> request = state.receive_head();
        if (!request) {
            // Only errors for which closing_answer_status gives a status get a closing answer. Any
            // other failure just ends the loop.
            if (const std::optional<std::uint16_t> status = closing_answer_status(request.error())) {
                EXPECT_TRUE(respond_closing(state, *status).ok());
            }
            return targets;
        }
        targets.emplace_back(request->target.view());
        ResponseOptions options;
        // The empty body with status 200 or 405 lets outcome tell the methods apart.
        options.status = request->method == Method::Get ? 200 : 405;
        if (!respond(*request, fixture::slice(""), options).ok() || !state.keeps_alive()) return targets;
    }
}

// Sends `bytes` in two pieces, the second only once the server has taken the
// first from the socket (or has ended), so that the two arrive in separate
// receives; a split of 0 sends them whole. Then ends the client's side.
void send_in_two_pieces(Connection& c, const std::string& bytes, std::size_t split,
                        const std::atomic<bool>& server_done) {
    if (split != 0) {
        c.send(bytes.substr(0, split));
        // Polls every 200 microseconds until the server has drained its socket queue, has
        // finished, or 10 seconds have passed, so a stalled server does not hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (test_support::queued_bytes(c.server) != 0 && !server_done.load() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    c.send(bytes.substr(split));
    test_support::shut_down_sending(c.client);
}

// What the client saw, in short: the targets the server answered, then each
// answer's status, with "close" where the answer announced one. For example
// "/ /next | 405 200" or " | 400 close".
std::string outcome(const std::vector<std::string>& answered, const std::string& transcript) {
    std::string text;
    for (const std::string& target : answered) text += (text.empty() ? "" : " ") + target;
    text += " |";
    for (std::size_t at = 0; at < transcript.size();) {
        // Each answer is cut at its first empty line. A missing terminator takes the rest of the
        // transcript.
        const std::size_t end = transcript.find("\r\n\r\n", at);  // the answers have empty bodies
        const std::string head = transcript.substr(at, end == std::string::npos ? std::string::npos : end + 4 - at);
        text += ' ';
        // Characters 9 to 11 of "HTTP/1.1 200 OK" are the status code, and a piece shorter than 12
        // bytes is shown as "?".
        text += head.size() >= 12 ? head.substr(9, 3) : std::string("?");
        if (head.find("\r\nconnection: close\r\n") != std::string::npos) text += " close";
        at += head.size();
    }
    return text;
}

// Every framing case, whole and in every two pieces: the first answer has the
// case's status, the connection closes after it or carries the next request,
// and the request hidden in the body is never answered.
TEST(RequestFraming, NoRequestHidesInAnotherOnesBody) {
    for (const framing::FramingCase& k : framing::framing_cases()) {
        SCOPED_TRACE(k.name);
        const std::string bytes = k.request + framing::kNext;
        // Status 400 means the head itself was refused, so no target was answered. A kept
        // connection adds the /next request and its 200, while any other case ends in a close.
        const std::string expected = std::string(k.status == 400 ? "" : "/") + (k.kept ? " /next" : "") + " | " +
                                     std::to_string(k.status) + (k.kept ? " 200" : " close");
        // split 0 sends everything in one piece, and each larger value puts the first piece's end
        // at that offset.
        for (std::size_t split = 0; split < bytes.size(); ++split) {
            Connection c;
            ASSERT_TRUE(c.valid());
            std::atomic<bool> server_done{false};
            std::vector<std::string> answered;
            std::thread server([&] {
                answered = serve_until_closed(*c.state);
                server_done = true;
                test_support::shut_down_sending(c.server);
            });
            send_in_two_pieces(c, bytes, split, server_done);
            const std::string transcript = test_support::receive_until_closed(c.client);
            server.join();
            const std::string seen = outcome(answered, transcript);
            EXPECT_EQ(seen, expected) << "first piece " << split << ": " << testing::PrintToString(transcript);
            if (seen != expected) break;  // one failed delivery per case says enough
        }
    }
}

}  // namespace
}  // namespace sitepack::http
