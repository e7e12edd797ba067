#include "server/connection_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framing_outcome.h"
#include "http/framing_cases.h"
#include "server_test_site.h"

namespace sitepack {
namespace {

server_test::TestSite& site() {
    static server_test::TestSite shared;
    return shared;
}

std::string ok_answer(std::string_view target, std::string_view type, bool with_body = true) {
    const std::string& body = site().file(target);
    std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) +
                         "\r\naccept-ranges: bytes\r\ncontent-type: ";
    answer.append(type).append("\r\netag: ").append(site().tag(target)).append("\r\n\r\n");
    if (with_body) answer += body;
    return answer;
}

const std::string kHtml = "text/html; charset=utf-8";
const std::string k405 = "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n\r\n";

// What a connection did with the bytes a client sent.
struct Outcome {
    std::string sent;
    bool closed = false;         // false: waiting for more of a request
    bool ended_sending = false;  // the graceful close ended the sending side
    std::vector<ErrorCode> log;
    // Buffers the connection held when it closed or waited for more.
    std::size_t common_held = 0;
    std::size_t large_held = 0;
};

// How many of the client's bytes the next receive may take, given how many
// have been received already.
using Delivery = std::function<std::size_t(std::size_t received)>;

// Plays the engine and the client: the client's bytes go to the receives in
// pieces the delivery allows, sends take at most `send_piece` bytes, and the
// client ends its side once all is sent when `client_ends`.
void drive_machine(ConnectionMachine& machine, const std::string& input, const Delivery& delivery,
                   std::size_t send_piece, bool client_ends, Outcome& outcome) {
    std::size_t offset = 0;
    ConnectionStep step = machine.start(0);
    for (int guard = 0; guard < 10'000'000; ++guard) {
        switch (step.kind) {
            case ConnectionStep::Kind::Close: outcome.closed = true; return;
            case ConnectionStep::Kind::Receive: {
                if (step.end_sending_first) outcome.ended_sending = true;
                if (step.receive_into.empty()) {
                    // A wait for bytes: it ends once the client sends or ends.
                    if (offset == input.size() && !client_ends) return;
                    step = machine.received(std::size_t{0}, 0);
                    break;
                }
                if (offset == input.size()) {
                    if (!client_ends) return;
                    step = machine.received(std::size_t{0}, 0);
                    break;
                }
                const std::size_t n = std::min({delivery(offset), input.size() - offset, step.receive_into.size()});
                std::memcpy(step.receive_into.data(), input.data() + offset, n);
                offset += n;
                step = machine.received(n, 0);
                break;
            }
            case ConnectionStep::Kind::Send: {
                std::size_t left = send_piece;
                std::size_t taken = 0;
                for (const ByteSlice& part : step.send) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size, left));
                    outcome.sent.append(reinterpret_cast<const char*>(part.data), n);
                    left -= n;
                    taken += n;
                }
                EXPECT_GT(taken, 0u);
                step = machine.sent(taken, 0);
                break;
            }
        }
    }
    ADD_FAILURE() << "the connection never settled";
}

Outcome drive(const std::string& input, const Delivery& delivery, std::size_t send_piece, bool client_ends) {
    Outcome outcome;
    const SurvivedErrorLog log = [&outcome](ErrorCode code) { outcome.log.push_back(code); };
    const ConnectionTimes times;
    const SiteMaps maps = site().maps();
    BufferPool pool;
    {
        ConnectionMachine machine(maps, times, log, pool);
        drive_machine(machine, input, delivery, send_piece, client_ends, outcome);
        outcome.common_held = pool.lent(BufferSize::Common);
        outcome.large_held = pool.lent(BufferSize::Large);
    }
    // Whatever the connection held goes back with it.
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    EXPECT_EQ(pool.lent(BufferSize::Large), 0u);
    return outcome;
}

// Receives of at most `piece` bytes each.
Outcome drive(const std::string& input, std::size_t piece, std::size_t send_piece, bool client_ends) {
    return drive(
        input, [piece](std::size_t) { return piece; }, send_piece, client_ends);
}

// The bytes in two receives, the first of `split` bytes.
Delivery split_at(std::size_t split) {
    return [split](std::size_t received) { return received < split ? split - received : std::size_t{1} << 30; };
}

// A connection waiting for a request receives into no space first; once
// bytes are there it asks for them with a buffer. The step that does.
ConnectionStep bytes_arrive(ConnectionMachine& machine, const ConnectionStep& step, std::uint64_t now_ms = 0) {
    if (step.kind != ConnectionStep::Kind::Receive || !step.receive_into.empty()) return step;
    return machine.received(std::size_t{0}, now_ms);
}

struct MachineCase {
    const char* name;
    std::string input;
    bool client_ends;
    std::string expected;
    bool closes;
    std::vector<ErrorCode> log{};
};

std::string get(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nhost: x\r\n" + std::string(extra) + "\r\n";
}

// A head of exactly `size` bytes: request line, one filler line, empty line.
std::string head_of_size(std::string_view target, std::size_t size) {
    const std::string start = "GET " + std::string(target) + " HTTP/1.1\r\nhost: x\r\nx-fill: ";
    return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
}

const std::string k404 = "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";

std::vector<MachineCase> cases() {
    const std::string closing_400 = "HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n";
    const std::string continue_interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string close_405 =
        "HTTP/1.1 405 Method Not Allowed\r\nconnection: close\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n\r\n";
    std::string ok_closed = ok_answer("/index.html", kHtml);
    ok_closed.insert(ok_closed.find("content-length"), "connection: close\r\n");
    return {
        {"a GET, then the connection waits", get("/index.html"), false, ok_answer("/index.html", kHtml), false},
        {"HEAD has no body", "HEAD /docs/index.html HTTP/1.1\r\nhost: x\r\n\r\n", false,
         ok_answer("/docs/index.html", kHtml, false), false},
        {"pipelined requests in order", get("/") + get("/missing") + get("/style.css"), false,
         ok_answer("/", kHtml) + "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n" +
             ok_answer("/style.css", "text/css; charset=utf-8"),
         false},
        {"a body is dropped before the next request",
         "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello" + get("/"), false, k405 + ok_answer("/", kHtml),
         false},
        {"a chunked body with trailers is dropped",
         "PUT / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\nx-t: 1\r\n\r\n" + get("/"),
         false, k405 + ok_answer("/", kHtml), false},
        {"100-continue comes before the body is read",
         "POST / HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 2\r\n\r\nhi" + get("/"), false,
         continue_interim + k405 + ok_answer("/", kHtml), false},
        {"100-continue without a body goes out with the answer", get("/", "expect: 100-continue\r\n"), false,
         continue_interim + ok_answer("/", kHtml), false},
        {"HTTP/1.0 closes gracefully", "GET / HTTP/1.0\r\n\r\n", true, ok_closed, true},
        {"an ambiguous body closes", get("/", "content-length: 4\r\n") + "GET /", true, ok_closed, true},
        {"a broken chunked body closes",
         "POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n4\r\nWikiXY" + get("/"), true, close_405,
         true},
        {"an unparsable head",
         "\x16\x03\x01 / HTTP/1.1\r\nhost: x\r\n\r\n",
         true,
         closing_400,
         true,
         {ErrorCode::HttpHeadersInvalid}},
        {"an unknown method",
         "BREW / HTTP/1.1\r\nhost: x\r\n\r\n",
         true,
         "HTTP/1.1 501 Not Implemented\r\nconnection: close\r\ncontent-length: 0\r\n\r\n",
         true,
         {ErrorCode::UnknownHttpMethod}},
        {"another major version",
         "GET / HTTP/3.0\r\nhost: x\r\n\r\n",
         true,
         "HTTP/1.1 505 HTTP Version Not Supported\r\nconnection: close\r\ncontent-length: 0\r\n\r\n",
         true,
         {ErrorCode::VersionNotSupported}},
        {"HTTP/1.1 without a host",
         "GET / HTTP/1.1\r\n\r\n" + get("/"),
         true,
         closing_400,
         true,
         {ErrorCode::HttpHeadersInvalid}},
        {"a later HTTP/1.x is answered as 1.1", "GET / HTTP/1.7\r\nhost: x\r\n\r\n", false, ok_answer("/", kHtml),
         false},
        {"an empty line before a request line", "\r\n" + get("/") + "\r\n" + get("/style.css"), false,
         ok_answer("/", kHtml) + ok_answer("/style.css", "text/css; charset=utf-8"), false},
        {"an absolute-form target", get("http://example.com/docs/index.html"), false,
         ok_answer("/docs/index.html", kHtml), false},
        {"a head too long",
         get("/", "x-fill: " + std::string(40'000, 'a') + "\r\n"),
         true,
         "HTTP/1.1 431 Request Header Fields Too Large\r\nconnection: close\r\ncontent-length: 0\r\n\r\n",
         true,
         {ErrorCode::HttpHeadersOversize}},
        {"an expectation not offered",
         "PUT / HTTP/1.1\r\nhost: x\r\nexpect: 200-ok\r\ncontent-length: 2\r\n\r\nhi",
         true,
         "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n",
         true,
         {ErrorCode::HttpExpectationFailed}},
        {"a head cut short", "GET / HTTP/1.1\r\nhost", true, "", true, {ErrorCode::HttpRequestTruncated}},
        {"a client that asks nothing", "", true, "", true},
        {"a client that leaves after its answer", get("/docs/index.html"), true, ok_answer("/docs/index.html", kHtml),
         true},
        {"a redirect to a directory's slash form", get("/docs?x=1"), false,
         "HTTP/1.1 301 Moved Permanently\r\ncontent-length: 0\r\nlocation: /docs/?x=1\r\n\r\n", false},
        // A copy that is current: the tag, no length, no body; the connection goes on.
        {"a matching if-none-match",
         get("/style.css", "if-none-match: " + site().tag("/style.css") + "\r\n") +
             "HEAD /style.css HTTP/1.1\r\nhost: x\r\nif-none-match: W/" + site().tag("/style.css") + "\r\n\r\n" +
             get("/"),
         false,
         "HTTP/1.1 304 Not Modified\r\netag: " + site().tag("/style.css") + "\r\n\r\n" +
             "HTTP/1.1 304 Not Modified\r\netag: " + site().tag("/style.css") + "\r\n\r\n" + ok_answer("/", kHtml),
         false},
        // A head grows past the common buffer into a large one, up to the
        // longest head.
        {"a head as long as the common buffer", head_of_size("/big", 4096), false, k404, false},
        {"a head one byte longer", head_of_size("/big", 4097), false, k404, false},
        {"a head of 20 KiB", head_of_size("/big", 20 * 1024), false, k404, false},
        {"a head of the longest length", head_of_size("/big", kLongestHead), false, k404, false},
        {"a head one byte longer than the longest",
         head_of_size("/big", kLongestHead + 1),
         true,
         "HTTP/1.1 431 Request Header Fields Too Large\r\nconnection: close\r\ncontent-length: 0\r\n\r\n",
         true,
         {ErrorCode::HttpHeadersOversize}},
        {"a long head, then a short one", head_of_size("/big", 9000) + get("/style.css"), false,
         k404 + ok_answer("/style.css", "text/css; charset=utf-8"), false},
        {"a redirect repeating a long target", get("/docs?" + std::string(30'000, 'q')), false,
         "HTTP/1.1 301 Moved Permanently\r\ncontent-length: 0\r\nlocation: /docs/?" + std::string(30'000, 'q') +
             "\r\n\r\n",
         false},
        // Pipelined bytes move to the front of the receive buffer, where the
        // next head has all of it.
        {"a pipelined head that needs the whole common buffer",
         "POST /1 HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\n\r\nabc" + head_of_size("/2", 4096) +
             "HEAD /3 HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n",
         true, k405 + k404 + "HTTP/1.1 404 Not Found\r\nconnection: close\r\ncontent-length: 0\r\n\r\n", true},
        {"a pipelined head of the longest length",
         "POST /1 HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\n\r\nabc" + head_of_size("/2", kLongestHead) +
             "HEAD /3 HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n",
         true, k405 + k404 + "HTTP/1.1 404 Not Found\r\nconnection: close\r\ncontent-length: 0\r\n\r\n", true},
        {"a folded header line",
         "GET / HTTP/1.1\r\nhost: x\r\n folded\r\n\r\n",
         true,
         closing_400,
         true,
         {ErrorCode::HttpHeadersInvalid}},
        {"a head ended by bare line feeds",
         "GET / HTTP/1.1\n\n",
         true,
         closing_400,
         true,
         {ErrorCode::HttpHeadersInvalid}},
        {"a head cut after its request line",
         "GET / HTTP/1.1\r\nhost: x\r\n",
         true,
         "",
         true,
         {ErrorCode::HttpRequestTruncated}},
    };
}

// Every case with the bytes arriving whole, one by one and in small
// pieces, and the answers leaving whole or one byte per send.
TEST(ConnectionMachine, AnswersAreTheSameHoweverTheBytesMove) {
    for (const MachineCase& k : cases()) {
        for (const auto& [piece, send_piece] :
             {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 30}, {1, 1 << 30}, {3, 7}, {1 << 20, 1}}) {
            SCOPED_TRACE(std::string(k.name) + ", receives of " + std::to_string(piece) + ", sends of " +
                         std::to_string(send_piece));
            const Outcome outcome = drive(k.input, piece, send_piece, k.client_ends);
            EXPECT_EQ(outcome.sent, k.expected);
            EXPECT_EQ(outcome.closed, k.closes);
            EXPECT_EQ(outcome.log, k.log);
        }
    }
}

// The answers in short: each its status, then its connection line's token
// when it has one, as in "100, 405 keep-alive, 404" or "405 close".
std::string answers_in_short(const std::string& sent) {
    std::string text;
    for (std::size_t at = 0; at < sent.size();) {
        const std::size_t end = sent.find("\r\n\r\n", at);
        if (!text.empty()) text += ", ";
        if (end == std::string::npos) return text.append("(cut)");
        const std::string head = sent.substr(at, end + 4 - at);
        text.append(head, 9, 3);
        if (const std::size_t line = head.find("\r\nconnection: "); line != std::string::npos) {
            const std::size_t token = line + 14;
            text.append(" ").append(head, token, head.find("\r\n", token) - token);
        }
        std::size_t body = 0;
        if (const std::size_t line = head.find("\r\ncontent-length: "); line != std::string::npos) {
            body = std::stoul(head.substr(line + 18));
        }
        at = end + 4 + body;
    }
    return text;
}

// A request (its body, its expectation, its framing) and what the client sees
// of its answer and of the next request's.
struct ExchangeCase {
    const char* name;
    std::string request;
    std::string answers;       // in short
    bool next_follows = true;  // the client sends kNextRequest behind it (else it ends there)
    std::vector<ErrorCode> log{};
};

const std::string kNextRequest = "GET /next HTTP/1.1\r\nhost: x\r\n\r\n";

std::string post_chunked(const std::string& body) {
    return "POST /in HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n" + body;
}

std::string with_expectation(const std::string& expectation) {
    return "POST /in HTTP/1.1\r\nhost: x\r\nexpect: " + expectation + "\r\ncontent-length: 5\r\n\r\nhello";
}

std::vector<ExchangeCase> exchanges() {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    return {
        // Bodies dropped to their end: the next request is answered.
        {"one chunk", post_chunked("4\r\nWiki\r\n0\r\n\r\n"), "405, 404"},
        {"extensions ignored", post_chunked("4;name=value\r\nWiki\r\n0;x\r\n\r\n"), "405, 404"},
        {"extensions after blanks", post_chunked("4 \t;name=value\r\nWiki\r\n0\t;\r\n\r\n"), "405, 404"},
        {"several chunks", post_chunked("3\r\nabc\r\n1A\r\n" + alphabet + "\r\n1a\r\n" + alphabet + "\r\n0\r\n\r\n"),
         "405, 404"},
        {"leading zeros", post_chunked("0004\r\nWiki\r\n0000\r\n\r\n"), "405, 404"},
        {"trailer section", post_chunked("4\r\nWiki\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"), "405, 404"},
        {"one-byte trailer line", post_chunked("0\r\nX\r\n\r\n"), "405, 404"},
        {"a chunk larger than both buffers", post_chunked("2710\r\n" + std::string(10000, 'd') + "\r\n0\r\n\r\n"),
         "405, 404"},
        {"length, all behind the head", "POST /in HTTP/1.1\r\nhost: x\r\nContent-Length: 5\r\n\r\nhello", "405, 404"},
        {"length larger than both buffers",
         "PUT /in HTTP/1.1\r\nhost: x\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'), "405, 404"},
        {"neither length nor coding: no body", "PATCH /in HTTP/1.1\r\nhost: x\r\n\r\n", "405, 404"},
        {"length zero", "POST /in HTTP/1.1\r\nhost: x\r\nContent-Length: 0\r\n\r\n", "405, 404"},
        // A body fault closes the connection after the answer.
        {"bare LF after data", post_chunked("4\r\nWiki\n0\r\n\r\n"), "405 close"},
        {"bare LF ends a size line", post_chunked("4\nWiki\r\n0\r\n\r\n"), "405 close"},
        {"size that is not hex", post_chunked("G\r\n\r\n"), "405 close"},
        {"empty size line", post_chunked("\r\n\r\n"), "405 close"},
        {"trailer section ended by bare LFs", post_chunked("0\r\nX-Sum: 1\n\n"), "405 close"},
        {"trailer section with a bare CR", post_chunked("0\r\nX-Sum: 1\rX: 2\r\n\r\n"), "405 close"},
        {"other bytes after data", post_chunked("4\r\nWikiXY0\r\n\r\n"), "405 close"},
        {"CR without LF in a size line", post_chunked("4\rX\nWiki\r\n0\r\n\r\n"), "405 close"},
        {"size beyond 64 bits", post_chunked("10000000000000000\r\nx\r\n0\r\n\r\n"), "405 close"},
        {"size that would wrap past the first digits", post_chunked("18000000000000000\r\nx\r\n0\r\n\r\n"),
         "405 close"},
        {"size at the very top of the range", post_chunked("FFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n"), "405 close"},
        {"trailer section larger than the receive buffer",
         post_chunked("0\r\nX-Long: " + std::string(5000, 't') + "\r\n\r\n"), "405 close"},
        // The client ends inside the body: a chunked body is cut short, a
        // length body ends with the stream.
        {"ends inside chunk data", post_chunked("4\r\nWi"), "405 close", false},
        {"ends inside a size line", post_chunked("4\r\nWiki\r\n1"), "405 close", false},
        {"ends before the line end after data", post_chunked("4\r\nWiki\r"), "405 close", false},
        {"ends inside the trailers", post_chunked("0\r\nX-Sum: 1\r\n"), "405 close", false},
        {"ends inside a length body", "POST /in HTTP/1.1\r\nhost: x\r\nContent-Length: 5\r\n\r\nhe", "405", false},
        // Whether the connection carries the next request.
        {"HTTP/1.1 GET", "GET /missing HTTP/1.1\r\nhost: x\r\n\r\n", "404, 404"},
        {"HTTP/1.0 GET", "GET /missing HTTP/1.0\r\n\r\n", "404 close"},
        {"HTTP/1.0 keep-alive", "GET /missing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "404 keep-alive, 404"},
        {"HTTP/1.0 with another connection token", "GET /missing HTTP/1.0\r\nConnection: foo\r\n\r\n", "404 close"},
        {"HTTP/1.1 close", "GET /missing HTTP/1.1\r\nhost: x\r\nConnection: close\r\n\r\n", "404 close"},
        {"HTTP/1.0 POST leaves its body unread", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "405 close"},
        {"HTTP/1.0 POST kept alive",
         "POST /upload HTTP/1.0\r\nHost: example\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
         "405 keep-alive, 404"},
        {"GET with length zero", "GET /missing HTTP/1.1\r\nhost: x\r\nContent-Length: 0\r\n\r\n", "404, 404"},
        // Framing that cannot be trusted: answered, then closed.
        {"length and chunked",
         "POST / HTTP/1.1\r\nhost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "405 close"},
        {"coding list ends in gzip", "POST / HTTP/1.1\r\nhost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "405 close"},
        {"coding none", "POST / HTTP/1.1\r\nhost: x\r\nTransfer-Encoding: none\r\n\r\n", "405 close"},
        {"chunked then gzip lines",
         "POST / HTTP/1.1\r\nhost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", "405 close"},
        {"GET with a body length", "GET /missing HTTP/1.1\r\nhost: x\r\nContent-Length: 5\r\n\r\nhello", "404 close"},
        {"GET with a chunked body", "GET /missing HTTP/1.1\r\nhost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "404 close"},
        {"HEAD with a body length", "HEAD /missing HTTP/1.1\r\nhost: x\r\nContent-Length: 1\r\n\r\nx", "404 close"},
        {"DELETE with a chunked body", "DELETE / HTTP/1.1\r\nhost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "405 close"},
        // Expectations: the interim answer comes first; only 100-continue is met.
        {"100-continue", with_expectation("100-continue"), "100, 405, 404"},
        {"100-Continue", with_expectation("100-Continue"), "100, 405, 404"},
        {"HTTP/1.0 gets no interim answer",
         "POST /in HTTP/1.0\r\nExpect: 100-continue\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi",
         "405 keep-alive, 404"},
        {"an empty expectation", with_expectation(""), "417 close", true, {ErrorCode::HttpExpectationFailed}},
        {"100-continued", with_expectation("100-continued"), "417 close", true, {ErrorCode::HttpExpectationFailed}},
        {"200-ok", with_expectation("200-ok"), "417 close", true, {ErrorCode::HttpExpectationFailed}},
        {"100-continue in a list",
         with_expectation("100-continue, x"),
         "417 close",
         true,
         {ErrorCode::HttpExpectationFailed}},
    };
}

// Every exchange with the bytes arriving whole, one by one and in small
// pieces, and the answers leaving whole or one byte per send: the answers,
// the close after an answer that announces it, and nothing else.
TEST(ConnectionMachine, BodiesExpectationsAndPersistence) {
    for (const ExchangeCase& k : exchanges()) {
        const std::string input = k.request + (k.next_follows ? kNextRequest : "");
        for (const auto& [piece, send_piece] :
             {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 30}, {1, 1 << 30}, {3, 7}, {1 << 20, 1}}) {
            SCOPED_TRACE(std::string(k.name) + ", receives of " + std::to_string(piece) + ", sends of " +
                         std::to_string(send_piece));
            const Outcome outcome = drive(input, piece, send_piece, true);
            EXPECT_EQ(answers_in_short(outcome.sent), k.answers);
            EXPECT_TRUE(outcome.closed);
            const bool announced_close = k.answers.ends_with(" close");
            EXPECT_EQ(outcome.ended_sending, announced_close);
            EXPECT_EQ(outcome.log, k.log);
        }
    }
}

// A request hidden where a stricter reader would see one is never answered:
// the connection either drops it as body bytes or closes. Every case arrives
// whole, one byte per receive and in every two receives.
TEST(ConnectionMachine, FramingOthersCouldReadOtherwiseHidesNoRequest) {
    const std::string& hidden_answer = site().file("/app.js");
    for (const http::framing::FramingCase& k : http::framing::framing_cases()) {
        const std::string input = k.request + http::framing::kNext;
        std::vector<std::pair<std::string, Delivery>> deliveries = {
            {"whole", [](std::size_t) { return std::size_t{1} << 30; }},
            {"one byte per receive", [](std::size_t) { return std::size_t{1}; }},
        };
        for (std::size_t split = 1; split < input.size(); ++split) {
            deliveries.emplace_back("first receive of " + std::to_string(split), split_at(split));
        }
        for (const auto& [delivery_name, delivery] : deliveries) {
            SCOPED_TRACE(std::string(k.name) + ", " + delivery_name);
            const Outcome outcome = drive(input, delivery, 1 << 30, true);
            server_test::expect_no_request_hidden(k, outcome.sent, hidden_answer);
            // A connection that is not kept ends its sending side first.
            EXPECT_EQ(outcome.ended_sending, !k.kept);
            EXPECT_TRUE(outcome.closed);
            if (testing::Test::HasFailure()) return;  // one failed delivery says enough
        }
    }
}

// The client sends its body only once the interim answer has reached it: the
// machine sends that answer before it asks for a byte of the body.
TEST(ConnectionMachine, TheInterimAnswerGoesOutBeforeTheBodyIsAskedFor) {
    for (const std::string expectation : {"100-continue", "100-Continue"}) {
        SCOPED_TRACE(expectation);
        const ConnectionTimes times;
        const SurvivedErrorLog log = [](ErrorCode) { ADD_FAILURE() << "nothing is logged"; };
        BufferPool pool;
        const SiteMaps maps = site().maps();
        ConnectionMachine machine(maps, times, log, pool);
        ConnectionStep step = bytes_arrive(machine, machine.start(0));
        const std::string head =
            "POST /in HTTP/1.1\r\nhost: x\r\nexpect: " + expectation + "\r\ncontent-length: 5\r\n\r\n";
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
        std::memcpy(step.receive_into.data(), head.data(), head.size());
        step = machine.received(head.size(), 0);
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
        EXPECT_EQ(step.send[0].view(), "HTTP/1.1 100 Continue\r\n\r\n");
        EXPECT_EQ(step.send[1].size, 0u);
        step = machine.sent(std::size_t{13}, 0);  // a part of it: the rest goes next
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
        EXPECT_EQ(step.send[0].view(), "Continue\r\n\r\n");
        step = machine.sent(step.send[0].size, 0);
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
        EXPECT_EQ(machine.phase(), ConnectionPhase::DiscardingBody);
        std::memcpy(step.receive_into.data(), "hello", 5);
        step = machine.received(std::size_t{5}, 0);
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
        EXPECT_EQ(step.send[0].view(), k405);
    }
}

// A failed receive or send ends the connection; only what failed in the
// middle of something is logged.
TEST(ConnectionMachine, FailedOperationsEndTheConnection) {
    const ConnectionTimes times;
    std::vector<ErrorCode> logged;
    const SurvivedErrorLog log = [&logged](ErrorCode code) { logged.push_back(code); };
    BufferPool pool;
    const SiteMaps maps = site().maps();
    const auto feed = [](ConnectionMachine& m, const ConnectionStep& waiting, std::string_view bytes) {
        const ConnectionStep step = bytes_arrive(m, waiting);
        EXPECT_EQ(step.kind, ConnectionStep::Kind::Receive);
        std::memcpy(step.receive_into.data(), bytes.data(), bytes.size());
        return m.received(bytes.size(), 0);
    };
    {
        // Before any byte of a request: an end like any other.
        ConnectionMachine machine(maps, times, log, pool);
        (void)machine.start(0);
        EXPECT_EQ(machine.received(ErrorCode::ConnectionResetByPeer, 0).kind, ConnectionStep::Kind::Close);
        EXPECT_TRUE(logged.empty());
    }
    {
        // Inside a head.
        ConnectionMachine machine(maps, times, log, pool);
        (void)feed(machine, machine.start(0), "GET / HT");
        EXPECT_EQ(machine.received(ErrorCode::ConnectionResetByPeer, 0).kind, ConnectionStep::Kind::Close);
        EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::ReadFailed});
    }
    logged.clear();
    {
        // Inside a body: still answered, but the connection is not kept.
        ConnectionMachine machine(maps, times, log, pool);
        const ConnectionStep step =
            feed(machine, machine.start(0), "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 9\r\n\r\nab");
        ASSERT_EQ(machine.phase(), ConnectionPhase::DiscardingBody);
        (void)step;
        const ConnectionStep answer = machine.received(ErrorCode::ConnectionResetByPeer, 0);
        ASSERT_EQ(answer.kind, ConnectionStep::Kind::Send);
        EXPECT_NE(answer.send[0].view().find("connection: close\r\n"), std::string_view::npos);
        EXPECT_TRUE(logged.empty());
    }
    {
        // While sending an answer.
        ConnectionMachine machine(maps, times, log, pool);
        ASSERT_EQ(feed(machine, machine.start(0), "GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n").kind,
                  ConnectionStep::Kind::Send);
        EXPECT_EQ(machine.sent(ErrorCode::ConnectionResetByPeer, 0).kind, ConnectionStep::Kind::Close);
        EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::WriteFailed});
    }
    // Every failure gave its buffers back with its connection.
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    EXPECT_EQ(pool.kept(BufferSize::Common), 2u);
}

// An answer's head is built in the send buffer; its body goes out from where
// the file lies, never copied, however large.
TEST(ConnectionMachine, BodiesAreSentFromWhereTheFilesLie) {
    const ConnectionTimes times;
    const SurvivedErrorLog log = [](ErrorCode) {};
    for (const std::string target : {"/style.css", "/big.bin"}) {
        SCOPED_TRACE(target);
        BufferPool pool;
        const SiteMaps maps = site().maps();
        ConnectionMachine machine(maps, times, log, pool);
        const ConnectionStep start = bytes_arrive(machine, machine.start(0));
        const std::string request = get(target);
        std::memcpy(start.receive_into.data(), request.data(), request.size());
        const ConnectionStep step = machine.received(request.size(), 0);
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
        EXPECT_FALSE(site().inside_section(step.send[0].data));
        EXPECT_EQ(step.send[0].view().substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_TRUE(step.send[0].view().ends_with("\r\n\r\n"));
        EXPECT_TRUE(site().inside_section(step.send[1].data));
        EXPECT_EQ(step.send[1].view(), site().file(target));
    }
}

// A connection waiting for a request holds no buffer; it borrows a receive
// buffer once bytes arrive, a large one only while a long head is read and
// answered, and a send buffer only while it answers.
TEST(ConnectionMachine, BuffersAreHeldOnlyWhileNeeded) {
    struct HoldCase {
        const char* name;
        std::string input;
        std::size_t common;
        std::size_t large;
    };
    const std::string long_head = head_of_size("/big", 20 * 1024);
    const HoldCase holds[] = {
        {"waiting for a first request", "", 0, 0},
        {"waiting after an answer", get("/"), 0, 0},
        {"waiting after pipelined answers", get("/") + get("/style.css") + long_head + get("/"), 0, 0},
        {"waiting after a long head's answer", long_head, 0, 0},
        {"inside a short head", "GET / HT", 1, 0},
        {"inside a long head", long_head.substr(0, 10'000), 0, 1},
        {"dropping a body", "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 100\r\n\r\nab", 2, 0},
        {"dropping a body behind a long head",
         "POST /big HTTP/1.1\r\nhost: x\r\ncontent-length: 100\r\nx-fill: " + std::string(9000, 'f') + "\r\n\r\nab", 1,
         1},
    };
    for (const HoldCase& k : holds) {
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{3}}) {
            SCOPED_TRACE(std::string(k.name) + ", receives of " + std::to_string(piece));
            const Outcome outcome = drive(k.input, piece, 1 << 30, false);
            EXPECT_FALSE(outcome.closed);
            EXPECT_EQ(outcome.common_held, k.common);
            EXPECT_EQ(outcome.large_held, k.large);
        }
    }

    // While an answer is sent its head's buffer is held; once it is out the
    // buffer goes back.
    const ConnectionTimes times;
    const SurvivedErrorLog log = [](ErrorCode) {};
    const SiteMaps maps = site().maps();
    BufferPool pool;
    ConnectionMachine machine(maps, times, log, pool);
    ConnectionStep step = machine.start(0);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
    EXPECT_TRUE(step.receive_into.empty());
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    step = machine.received(std::size_t{0}, 0);  // bytes are there
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
    EXPECT_EQ(step.receive_into.size(), BufferPool::kCommonBytes);
    EXPECT_EQ(pool.lent(BufferSize::Common), 1u);
    const std::string request = get("/big.bin");
    std::memcpy(step.receive_into.data(), request.data(), request.size());
    step = machine.received(request.size(), 0);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
    EXPECT_EQ(pool.lent(BufferSize::Common), 2u);
    step = machine.sent(step.send[0].size + 1000, 0);
    EXPECT_EQ(pool.lent(BufferSize::Common), 2u);
    step = machine.sent(step.send[1].size, 0);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
    EXPECT_TRUE(step.receive_into.empty());
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    // The client leaves: the wait ends, the receive finds the end.
    step = machine.received(std::size_t{0}, 0);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
    EXPECT_EQ(machine.received(std::size_t{0}, 0).kind, ConnectionStep::Kind::Close);
}

// Chunk-size lines, their extensions and the trailers arrive in receives as
// large as the receive buffer allows, never a byte per receive, and what
// follows the body is still the next request, however the bytes come.
TEST(ConnectionMachine, ChunkLinesAreReadInBulk) {
    const std::string body = "5;" + std::string(100'000, 'x') + "\r\nhello\r\n3;a=b\r\nabc\r\n0;" +
                             std::string(20'000, 'y') + "\r\nx-t: " + std::string(3000, 't') + "\r\n\r\n";
    const std::string input =
        "POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n" + body + get("/") + get("/style.css");
    const std::string expected = k405 + ok_answer("/", kHtml) + ok_answer("/style.css", "text/css; charset=utf-8");

    std::size_t receives = 0;
    const Outcome whole = drive(
        input,
        [&receives](std::size_t) {
            ++receives;
            return std::size_t{1} << 30;
        },
        1 << 30, false);
    EXPECT_EQ(whole.sent, expected);
    EXPECT_FALSE(whole.closed);
    EXPECT_TRUE(whole.log.empty());
    // About 124 KB through a 4 KiB buffer: dozens of receives, not thousands.
    EXPECT_LT(receives, 100u);

    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4095}}) {
        SCOPED_TRACE("receives of " + std::to_string(piece));
        const Outcome outcome = drive(input, piece, 1 << 30, false);
        EXPECT_EQ(outcome.sent, expected);
        EXPECT_FALSE(outcome.closed);
    }
}

TEST(ConnectionMachine, AnAnswerThatClosesEndsTheSendingSideAndDrainsTheRest) {
    const Outcome outcome = drive("GET / HTTP/1.0\r\n\r\nlate bytes", 1 << 20, 1 << 30, true);
    EXPECT_TRUE(outcome.ended_sending);
    EXPECT_TRUE(outcome.closed);
}

// Reading a head and dropping a body have one deadline each, set when the
// phase begins: progress does not move it.
TEST(ConnectionMachine, EachPhaseHasOneDeadline) {
    const ConnectionTimes times;
    std::vector<ErrorCode> logged;
    const SurvivedErrorLog log = [&logged](ErrorCode code) { logged.push_back(code); };
    BufferPool pool;
    const SiteMaps maps = site().maps();
    const auto feed = [](ConnectionMachine& m, const ConnectionStep& waiting, std::string_view bytes,
                         std::uint64_t now) {
        const ConnectionStep step = bytes_arrive(m, waiting, now);
        EXPECT_EQ(step.kind, ConnectionStep::Kind::Receive);
        EXPECT_GE(step.receive_into.size(), bytes.size());
        std::memcpy(step.receive_into.data(), bytes.data(), bytes.size());
        return m.received(bytes.size(), now);
    };

    {
        // Reading a head: 10 s from the start, however slowly bytes come.
        ConnectionMachine machine(maps, times, log, pool);
        ConnectionStep step = machine.start(1000);
        EXPECT_EQ(step.deadline_ms, 1000 + times.head_ms);
        step = feed(machine, step, "GET / HT", 9000);
        EXPECT_EQ(step.deadline_ms, 1000 + times.head_ms);
        EXPECT_EQ(machine.deadline_passed(11'000).kind, ConnectionStep::Kind::Close);
        EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::ReadFailed});
    }
    logged.clear();
    {
        // Nothing asked: closed without a line.
        ConnectionMachine machine(maps, times, log, pool);
        (void)machine.start(0);
        EXPECT_EQ(machine.deadline_passed(10'000).kind, ConnectionStep::Kind::Close);
        EXPECT_TRUE(logged.empty());
    }
    {
        // Dropping a body: 10 s from its head.
        ConnectionMachine machine(maps, times, log, pool);
        ConnectionStep step =
            feed(machine, machine.start(0), "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 100\r\n\r\nab", 500);
        EXPECT_EQ(machine.phase(), ConnectionPhase::DiscardingBody);
        EXPECT_EQ(step.deadline_ms, 500 + times.body_ms);
        EXPECT_LE(step.receive_into.size(), 98u);  // never more than the body's rest
        step = feed(machine, step, "cd", 5000);
        EXPECT_EQ(step.deadline_ms, 500 + times.body_ms);
        EXPECT_EQ(machine.deadline_passed(10'500).kind, ConnectionStep::Kind::Close);
        EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::ReadFailed});
    }
    logged.clear();
    {
        // Inside a long head: a large buffer is held until the end.
        ConnectionMachine machine(maps, times, log, pool);
        const ConnectionStep step = feed(machine, machine.start(0), "GET /" + std::string(4091, 'l'), 0);
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
        EXPECT_EQ(pool.lent(BufferSize::Large), 1u);
        EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
        EXPECT_EQ(machine.deadline_passed(10'000).kind, ConnectionStep::Kind::Close);
        EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::ReadFailed});
    }
    // Every connection ended by a deadline gave its buffers back.
    EXPECT_EQ(pool.lent(BufferSize::Common), 0u);
    EXPECT_EQ(pool.lent(BufferSize::Large), 0u);
}

// Sending an answer is given up only when the client takes nothing for a
// while: every send that made progress moves the deadline.
TEST(ConnectionMachine, AnAnswerEndsOnlyWhenTheClientStopsTakingIt) {
    const ConnectionTimes times;
    std::vector<ErrorCode> logged;
    const SurvivedErrorLog log = [&logged](ErrorCode code) { logged.push_back(code); };
    BufferPool pool;
    const SiteMaps maps = site().maps();
    const std::string request = "GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n";

    ConnectionMachine machine(maps, times, log, pool);
    ConnectionStep step = bytes_arrive(machine, machine.start(0));
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
    std::memcpy(step.receive_into.data(), request.data(), request.size());
    step = machine.received(request.size(), 2000);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
    EXPECT_EQ(step.deadline_ms, 2000 + times.answer_idle_ms);

    // A reader at 6 KB/s: far longer in total than any deadline, and every
    // piece comes in time, so the whole body goes out.
    constexpr std::size_t kPiece = 6000;
    std::uint64_t now = 2000;
    std::uint64_t sent_bytes = 0;
    while (step.kind == ConnectionStep::Kind::Send) {
        now += 1000;
        ASSERT_LT(now, step.deadline_ms);
        const std::size_t offered = static_cast<std::size_t>(step.send[0].size + step.send[1].size);
        const std::size_t taken = std::min(kPiece, offered);
        sent_bytes += taken;
        step = machine.sent(taken, now);
        if (step.kind == ConnectionStep::Kind::Send) {
            EXPECT_EQ(step.deadline_ms, now + times.answer_idle_ms);
        }
    }
    EXPECT_GT(now, 2000 + 3600 * 1000u);  // more than an hour of steady reading
    EXPECT_EQ(machine.phase(), ConnectionPhase::ReadingHead);
    EXPECT_GT(sent_bytes, server_test::TestSite::kBigSize);
    EXPECT_TRUE(logged.empty());

    // The next answer: some progress, then silence until the deadline ends it.
    step = bytes_arrive(machine, step, now);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Receive);
    std::memcpy(step.receive_into.data(), request.data(), request.size());
    step = machine.received(request.size(), now);
    ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
    step = machine.sent(std::size_t{100'000}, now + 59'000);
    EXPECT_EQ(step.deadline_ms, now + 59'000 + times.answer_idle_ms);
    EXPECT_EQ(machine.deadline_passed(step.deadline_ms).kind, ConnectionStep::Kind::Close);
    EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::WriteFailed});
}

}  // namespace
}  // namespace sitepack
