#include "server/connection_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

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
    answer.append(type).append("\r\n\r\n");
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
};

// Plays the engine and the client: the client's bytes go to the receives in
// pieces of at most `piece` bytes, sends take at most `send_piece` bytes, and
// the client ends its side once all is sent when `client_ends`.
Outcome drive(const std::string& input, std::size_t piece, std::size_t send_piece, bool client_ends) {
    Outcome outcome;
    const SurvivedErrorLog log = [&outcome](ErrorCode code) { outcome.log.push_back(code); };
    const ConnectionTimes times;
    std::array<std::uint8_t, 4096> receive_buffer{};
    std::array<std::uint8_t, 4096> send_buffer{};
    const SiteMaps maps = site().maps();
    ConnectionMachine machine(maps, times, log, receive_buffer, send_buffer);
    std::size_t offset = 0;
    ConnectionStep step = machine.start(0);
    for (int guard = 0; guard < 10'000'000; ++guard) {
        switch (step.kind) {
            case ConnectionStep::Kind::Close: outcome.closed = true; return outcome;
            case ConnectionStep::Kind::Receive: {
                if (step.end_sending_first) outcome.ended_sending = true;
                EXPECT_FALSE(step.receive_into.empty());
                if (offset == input.size()) {
                    if (!client_ends) return outcome;
                    step = machine.received(std::size_t{0}, 0);
                    break;
                }
                const std::size_t n = std::min({piece, input.size() - offset, step.receive_into.size()});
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
    return outcome;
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

std::vector<MachineCase> cases() {
    const std::string closing_400 = "HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n";
    const std::string continue_interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string close_405 =
        "HTTP/1.1 405 Method Not Allowed\r\nconnection: close\r\ncontent-length: 0\r\nallow: GET, HEAD\r\n\r\n";
    std::string ok_closed = ok_answer("/index.html", kHtml);
    ok_closed.insert(ok_closed.find("content-length"), "connection: close\r\n");
    return {
        {"a GET, then the connection waits", get("/index.html"), false, ok_answer("/index.html", kHtml), false},
        {"HEAD has no body", "HEAD /docs/index.html HTTP/1.1\r\n\r\n", false, ok_answer("/docs/index.html", kHtml, false),
         false},
        {"pipelined requests in order", get("/") + get("/missing") + get("/style.css"), false,
         ok_answer("/", kHtml) + "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n" +
             ok_answer("/style.css", "text/css; charset=utf-8"),
         false},
        {"a body is dropped before the next request",
         "POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello" + get("/"), false, k405 + ok_answer("/", kHtml), false},
        {"a chunked body with trailers is dropped",
         "PUT / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\nx-t: 1\r\n\r\n" + get("/"), false,
         k405 + ok_answer("/", kHtml), false},
        {"100-continue comes before the body is read",
         "POST / HTTP/1.1\r\nexpect: 100-continue\r\ncontent-length: 2\r\n\r\nhi" + get("/"), false,
         continue_interim + k405 + ok_answer("/", kHtml), false},
        {"100-continue without a body goes out with the answer", get("/", "expect: 100-continue\r\n"), false,
         continue_interim + ok_answer("/", kHtml), false},
        {"HTTP/1.0 closes gracefully", "GET / HTTP/1.0\r\n\r\n", true, ok_closed, true},
        {"an ambiguous body closes", get("/", "content-length: 4\r\n") + "GET /", true, ok_closed, true},
        {"a broken chunked body closes",
         "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n4\r\nWikiXY" + get("/"), true, close_405, true},
        {"an unparsable head", "BREW / HTTP/1.1\r\n\r\n", true, closing_400, true, {ErrorCode::HttpHeadersInvalid}},
        {"a head too long", get("/", "x-fill: " + std::string(5000, 'a') + "\r\n"), true,
         "HTTP/1.1 431 Request Header Fields Too Large\r\nconnection: close\r\ncontent-length: 0\r\n\r\n", true,
         {ErrorCode::HttpHeadersOversize}},
        {"an expectation not offered", "PUT / HTTP/1.1\r\nexpect: 200-ok\r\ncontent-length: 2\r\n\r\nhi", true,
         "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n", true,
         {ErrorCode::HttpExpectationFailed}},
        {"a head cut short", "GET / HTTP/1.1\r\nhost", true, "", true, {ErrorCode::HttpRequestTruncated}},
        {"a client that asks nothing", "", true, "", true},
        {"a client that leaves after its answer", get("/docs/index.html"), true, ok_answer("/docs/index.html", kHtml), true},
        {"a redirect to a directory's slash form", get("/docs?x=1"), false,
         "HTTP/1.1 301 Moved Permanently\r\ncontent-length: 0\r\nlocation: /docs/?x=1\r\n\r\n", false},
    };
}

// Every case with the bytes arriving whole, one by one and in small
// pieces, and the answers leaving whole or one byte per send.
TEST(ConnectionMachine, AnswersAreTheSameHoweverTheBytesMove) {
    for (const MachineCase& k : cases()) {
        for (const auto& [piece, send_piece] : {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 30},
                                                {1, 1 << 30},
                                                {3, 7},
                                                {1 << 20, 1}}) {
            SCOPED_TRACE(std::string(k.name) + ", receives of " + std::to_string(piece) + ", sends of " +
                         std::to_string(send_piece));
            const Outcome outcome = drive(k.input, piece, send_piece, k.client_ends);
            EXPECT_EQ(outcome.sent, k.expected);
            EXPECT_EQ(outcome.closed, k.closes);
            EXPECT_EQ(outcome.log, k.log);
        }
    }
}

std::vector<std::string> status_lines(const std::string& sent) {
    std::vector<std::string> lines;
    for (std::size_t at = sent.find("HTTP/1.1 "); at != std::string::npos; at = sent.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(sent.substr(at, sent.find("\r\n", at) - at));
    }
    return lines;
}

// A request hidden where a stricter reader would see one is never answered:
// the connection either drops it as body bytes or closes.
TEST(ConnectionMachine, FramingOthersCouldReadOtherwiseHidesNoRequest) {
    for (const http::framing::FramingCase& k : http::framing::framing_cases()) {
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
            SCOPED_TRACE(std::string(k.name) + ", receives of " + std::to_string(piece));
            const Outcome outcome = drive(k.request + http::framing::kNext, piece, 1 << 30, true);
            const std::vector<std::string> lines = status_lines(outcome.sent);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].substr(9, 3), std::to_string(k.status));
            if (k.kept) {
                // The next request, for a path the site lacks, and nothing else.
                EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "HTTP/1.1 404 Not Found"}));
            } else {
                EXPECT_EQ(lines.size(), 1u);
                EXPECT_NE(outcome.sent.find("connection: close\r\n"), std::string::npos);
            }
            EXPECT_TRUE(outcome.closed);
        }
    }
}

TEST(ConnectionMachine, AnAnswerThatClosesEndsTheSendingSideAndDrainsTheRest) {
    const Outcome outcome = drive("GET / HTTP/1.0\r\n\r\nlate bytes", 1 << 20, 1 << 30, true);
    EXPECT_TRUE(outcome.ended_sending);
    EXPECT_TRUE(outcome.closed);
}

// A phase has one deadline, set when it begins: progress does not move it.
TEST(ConnectionMachine, EachPhaseHasOneDeadline) {
    const ConnectionTimes times;
    std::vector<ErrorCode> logged;
    const SurvivedErrorLog log = [&logged](ErrorCode code) { logged.push_back(code); };
    std::array<std::uint8_t, 4096> in{};
    std::array<std::uint8_t, 4096> out{};
    const SiteMaps maps = site().maps();
    const auto feed = [](ConnectionMachine& m, const ConnectionStep& step, std::string_view bytes, std::uint64_t now) {
        EXPECT_EQ(step.kind, ConnectionStep::Kind::Receive);
        EXPECT_GE(step.receive_into.size(), bytes.size());
        std::memcpy(step.receive_into.data(), bytes.data(), bytes.size());
        return m.received(bytes.size(), now);
    };

    {
        // Reading a head: 10 s from the start, however slowly bytes come.
        ConnectionMachine machine(maps, times, log, in, out);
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
        ConnectionMachine machine(maps, times, log, in, out);
        (void)machine.start(0);
        EXPECT_EQ(machine.deadline_passed(10'000).kind, ConnectionStep::Kind::Close);
        EXPECT_TRUE(logged.empty());
    }
    {
        // Dropping a body: 10 s from its head.
        ConnectionMachine machine(maps, times, log, in, out);
        ConnectionStep step = feed(machine, machine.start(0), "POST / HTTP/1.1\r\ncontent-length: 100\r\n\r\nab", 500);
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
        // Sending an answer: 30 s plus its size at 16 KiB/s, from its start.
        ConnectionMachine machine(maps, times, log, in, out);
        ConnectionStep step = feed(machine, machine.start(0), "GET /big.bin HTTP/1.1\r\n\r\n", 2000);
        ASSERT_EQ(step.kind, ConnectionStep::Kind::Send);
        const std::uint64_t deadline =
            2000 + times.answer_base_ms + server_test::TestSite::kBigSize * 1000 / times.answer_bytes_per_second;
        EXPECT_EQ(step.deadline_ms, deadline);
        step = machine.sent(std::size_t{100'000}, 9000);
        EXPECT_EQ(step.deadline_ms, deadline);
        EXPECT_EQ(machine.deadline_passed(deadline).kind, ConnectionStep::Kind::Close);
        EXPECT_EQ(logged, std::vector<ErrorCode>{ErrorCode::WriteFailed});
    }
}

}  // namespace
}  // namespace sitepack
