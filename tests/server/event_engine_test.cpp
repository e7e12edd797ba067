/*
 * End-to-end tests of EventEngine. Each fixture test starts a real engine on a loopback listener,
 * drives it through the Client helper from test threads, and stops it in TearDown. Failures the
 * engine survives reach the fixture through log_survived, which records them under a mutex so
 * tests can wait for entries and compare them. A deliberately bad request serves as a marker that
 * shows earlier entries are already written. Coverage runs from routing, HEAD, persistence and
 * pipelining through misbehaving clients, deadlines, draining and connection limits to many
 * concurrent or idle clients, plus direct checks of route and accept_retry_delay_ms.
 */
#include "server/event_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bundle/path_map.h"
#include "bundle/section_image.h"
#include "http_client.h"
#include "server/listener.h"
#include "server_test_site.h"
#include "support/blocking_socket.h"

namespace sitepack {
namespace {

using server_test::Answer;
using server_test::Client;
using server_test::request_text;

// Sets the IPv4 family and the loopback address bytes; the port is left to the system and read
// back in start after binding.
ListenAddress loopback_any_port() {
    ListenAddress address;
    address.set_family(kFamilyIpv4);
    address.bytes[4] = 127;
    address.bytes[7] = 1;
    return address;
}

// Maps codes to names and sorts them, so two logs can be compared as multisets when the order of
// their entries is not fixed.
template <typename Iterator>
std::vector<std::string_view> sorted_names(Iterator begin, Iterator end) {
    std::vector<std::string_view> names;
    for (Iterator it = begin; it != end; ++it) names.push_back(error_name(*it));
    std::sort(names.begin(), names.end());
    return names;
}

// A real loop on a real loopback listener, run on a background thread and
// stopped at the end of each test. Survived failures are recorded instead of
// written to standard error.
class EventEngineTest : public ::testing::Test {
public:
    // One TestSite, built on first use, serves every test in the binary and is also reached from
    // free helper functions.
    static server_test::TestSite& site() {
        static server_test::TestSite shared;
        return shared;
    }

protected:
    void start(EngineOptions options = {}, bool listening = true) {
        // A test that leaves loop_count at zero gets two loops. Any log_survived the test set is
        // replaced by the recorder below.
        if (options.loop_count == 0) options.loop_count = 2;
        // Runs on the engine's loop threads, so the log is guarded by log_mutex_. The notify wakes
        // wait_for_log.
        options.log_survived = [this](ErrorCode code) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(code);
            log_changed_.notify_all();
        };
        if (listening) {
            Result<platform::Socket> listener = start_listening(loopback_any_port());
            ASSERT_TRUE(listener.ok());
            listener_ = std::move(*listener);
        } else {
            // Bound but not listening: every accept fails.
            Result<platform::Socket> socket = platform::create_tcp_socket(loopback_any_port());
            ASSERT_TRUE(socket.ok());
            listener_ = std::move(*socket);
            ASSERT_TRUE(platform::bind_socket(listener_, loopback_any_port()).ok());
        }
        // The port the system chose at bind time is read back so clients know where to connect.
        Result<ListenAddress> bound = platform::bound_address(listener_);
        ASSERT_TRUE(bound.ok());
        port_ = bound->port();
        engine_ = std::make_unique<EventEngine>(listener_, site().maps(), std::move(options));
        // run blocks on the runner thread until stopped or drained. Its Status is kept for
        // TearDown to check.
        runner_ = std::thread([this] { run_status_ = engine_->run(); });
    }

    void TearDown() override {
        // Tests that drain and join themselves reset engine_ and close the listener first, so
        // TearDown skips them.
        if (engine_) {
            // stop must come before join; otherwise join would wait for a run that never returns.
            engine_->stop();
            runner_.join();
            EXPECT_TRUE(run_status_.ok());
            platform::close_socket(listener_);
        }
    }

    // The recorded failures once there are at least `count` (bounded wait).
    std::vector<ErrorCode> wait_for_log(std::size_t count) {
        std::unique_lock lock(log_mutex_);
        // The wait is bounded so a missing entry fails the test instead of hanging it. On timeout
        // the returned copy may hold fewer than count entries.
        log_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return log_.size() >= count; });
        return log_;
    }

    std::size_t log_size() {
        std::lock_guard lock(log_mutex_);
        return log_.size();
    }

    // A request that the server answers 400 and logs: sent after an action,
    // its log entry comes after every entry of that action.
    void send_marker() {
        Client client(port_);
        // The test for misbehaving clients confirms this head is logged as HttpHeadersInvalid,
        // which is what makes it usable as a marker.
        ASSERT_TRUE(client.send("\x01\x02 garbage\r\n\r\n"));
        const std::optional<Answer> answer = client.read_answer();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status_line, "HTTP/1.1 400 Bad Request");
        EXPECT_TRUE(client.closed_by_server());
    }

    std::uint16_t port_ = 0;
    platform::Socket listener_;
    std::unique_ptr<EventEngine> engine_;
    std::thread runner_;
    Status run_status_;
    std::mutex log_mutex_;
    std::condition_variable log_changed_;
    std::vector<ErrorCode> log_;
};

TEST_F(EventEngineTest, AnswersManyRequestsOnOneConnection) {
    start();
    // Trailing fields have defaults, so rows that expect no location, extra headers or content
    // range can leave them out.
    struct Case {
        std::string_view method;
        std::string_view target;
        std::string_view status_line;
        std::string_view body;
        std::optional<std::string> content_type;
        std::optional<std::string> allow;
        std::optional<std::string> location = std::nullopt;
        std::initializer_list<std::string_view> headers = {};
        std::optional<std::string> content_range = std::nullopt;
    };
    const std::string& index = site().file("/index.html");
    const std::string& docs = site().file("/docs/index.html");
    const std::string html = "text/html; charset=utf-8";
    // Named, because the table's views must outlive the table's initializer.
    const std::string style_bytes_2_to_6 = site().file("/style.css").substr(2, 5);
    const Case cases[] = {
        {"GET", "/index.html", "HTTP/1.1 200 OK", index, html, std::nullopt},
        {"GET", "/", "HTTP/1.1 200 OK", index, html, std::nullopt},
        {"GET", "/docs", "HTTP/1.1 301 Moved Permanently", "", std::nullopt, std::nullopt, "/docs/"},
        {"GET", "/docs?v=2", "HTTP/1.1 301 Moved Permanently", "", std::nullopt, std::nullopt, "/docs/?v=2"},
        {"GET", "/docs/", "HTTP/1.1 200 OK", docs, html, std::nullopt},
        {"GET", "/a b.html", "HTTP/1.1 200 OK", site().file("/a b.html"), html, std::nullopt},
        {"GET", "/style.css", "HTTP/1.1 200 OK", site().file("/style.css"), "text/css; charset=utf-8", std::nullopt},
        {"GET", "/empty.txt", "HTTP/1.1 200 OK", "", "text/plain; charset=utf-8", std::nullopt},
        {"GET", "/data.unknown", "HTTP/1.1 200 OK", site().file("/data.unknown"), std::nullopt, std::nullopt},
        {"GET", "/index.html?x=1", "HTTP/1.1 200 OK", index, html, std::nullopt},
        {"GET", "/a%20b.html", "HTTP/1.1 200 OK", site().file("/a b.html"), html, std::nullopt},
        {"GET", "/a%2", "HTTP/1.1 404 Not Found", "", std::nullopt, std::nullopt},
        {"GET", "/missing/", "HTTP/1.1 404 Not Found", "", std::nullopt, std::nullopt},
        {"GET",
         "/style.css",
         "HTTP/1.1 206 Partial Content",
         style_bytes_2_to_6,
         "text/css; charset=utf-8",
         std::nullopt,
         std::nullopt,
         {"Range: bytes=2-6"},
         "bytes 2-6/" + std::to_string(site().file("/style.css").size())},
        {"GET",
         "/style.css",
         "HTTP/1.1 416 Range Not Satisfiable",
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"Range: bytes=9999-"},
         "bytes */" + std::to_string(site().file("/style.css").size())},
        {"GET",
         "/style.css",
         "HTTP/1.1 200 OK",
         site().file("/style.css"),
         "text/css; charset=utf-8",
         std::nullopt,
         std::nullopt,
         {"Range: bytes=2-6", "If-Range: \"x\""}},
        {"POST", "/index.html", "HTTP/1.1 405 Method Not Allowed", "", std::nullopt, "GET, HEAD"},
        {"DELETE", "/index.html", "HTTP/1.1 405 Method Not Allowed", "", std::nullopt, "GET, HEAD"},
        {"OPTIONS", "/", "HTTP/1.1 405 Method Not Allowed", "", std::nullopt, "GET, HEAD"},
    };
    // One client serves every row, so all the requests travel over a single persistent connection.
    Client client(port_);
    ASSERT_TRUE(client.connected());
    for (const Case& c : cases) {
        const std::optional<Answer> answer = client.request(c.method, c.target, c.headers);
        ASSERT_TRUE(answer.has_value()) << c.method << " " << c.target;
        SCOPED_TRACE(answer->head);
        EXPECT_EQ(answer->status_line, c.status_line) << c.target;
        EXPECT_EQ(answer->body, c.body) << c.target;
        // Content-length must equal the body size for every status, including 0 for redirects,
        // 404, 405 and 416 answers.
        EXPECT_EQ(answer->header("content-length"), std::to_string(c.body.size())) << c.target;
        EXPECT_EQ(answer->header("content-type"), c.content_type) << c.target;
        EXPECT_EQ(answer->header("allow"), c.allow) << c.target;
        EXPECT_EQ(answer->header("location"), c.location) << c.target;
        EXPECT_EQ(answer->header("content-range"), c.content_range) << c.target;
        // Accept-ranges is expected only on 200 and 206 answers; error and redirect answers must
        // not carry it.
        const bool file_answer = c.status_line.ends_with("200 OK") || c.status_line.ends_with("206 Partial Content");
        EXPECT_EQ(answer->header("accept-ranges"), file_answer ? std::optional<std::string>("bytes") : std::nullopt)
            << c.target;
        // Keep-alive is the HTTP/1.1 default, so a persistent answer carries no Connection header.
        EXPECT_EQ(answer->header("connection"), std::nullopt) << c.target;
    }
    // None of these rows, errors included, counts as a failure the engine survives.
    EXPECT_EQ(log_size(), 0u);
}

TEST_F(EventEngineTest, HeadAnswersWithTheHeadOfGetAndNoBody) {
    start();
    Client client(port_);
    // The list includes an empty file, a large file, a missing key and a redirect, so HEAD is
    // checked for bodies of every kind.
    for (std::string_view target : {"/index.html", "/empty.txt", "/big.bin", "/missing", "/docs"}) {
        const std::optional<Answer> get = client.request("GET", target);
        ASSERT_TRUE(get.has_value());
        // HEAD and GET in one send: a body after the HEAD answer would be
        // taken for the start of the GET answer.
        ASSERT_TRUE(client.send(request_text("HEAD", target) + request_text("GET", target)));
        const std::optional<Answer> head = client.read_answer(true);
        const std::optional<Answer> again = client.read_answer();
        ASSERT_TRUE(head.has_value() && again.has_value()) << target;
        // The HEAD head must equal the GET head byte for byte, content-length included, even
        // though no body follows it.
        EXPECT_EQ(head->head, get->head) << target;
        EXPECT_EQ(again->body, get->body) << target;
    }
}

TEST_F(EventEngineTest, PersistenceFollowsWhatTheAnswerAnnounces) {
    start();
    struct Case {
        std::string_view version;
        std::initializer_list<std::string_view> headers;
        std::optional<std::string> connection_line;
        bool stays_open;
    };
    // HTTP/1.0 closes by default unless keep-alive is asked for. HTTP/1.1 stays open unless close
    // is asked for, and each answer announces what it will do.
    const Case cases[] = {
        {"HTTP/1.1", {}, std::nullopt, true},
        {"HTTP/1.1", {"Connection: close"}, "close", false},
        {"HTTP/1.0", {}, "close", false},
        {"HTTP/1.0", {"Connection: keep-alive"}, "keep-alive", true},
        // A body announced on a GET leaves the next request's start unclear.
        {"HTTP/1.1", {"content-length: 4"}, "close", false},
    };
    for (const Case& c : cases) {
        Client client(port_);
        const std::optional<Answer> first = client.request("GET", "/index.html", c.headers, c.version);
        ASSERT_TRUE(first.has_value()) << c.version;
        EXPECT_EQ(first->status_line, "HTTP/1.1 200 OK");
        EXPECT_EQ(first->header("connection"), c.connection_line) << c.version;
        if (c.stays_open) {
            // A second answer on the same connection proves it stayed open.
            const std::optional<Answer> second = client.request("GET", "/docs/", c.headers, c.version);
            ASSERT_TRUE(second.has_value()) << c.version;
            EXPECT_EQ(second->body, site().file("/docs/index.html"));
        } else {
            EXPECT_TRUE(client.closed_by_server()) << c.version;
        }
    }
    EXPECT_EQ(log_size(), 0u);
}

TEST_F(EventEngineTest, PipelinedRequestsAreAnsweredInOrder) {
    start();
    Client client(port_);
    std::string burst;
    struct Expected {
        std::string_view target;
        std::string_view status_line;
        std::string_view body;
    };
    const Expected expected[] = {
        {"/index.html", "HTTP/1.1 200 OK", site().file("/index.html")},
        {"/missing", "HTTP/1.1 404 Not Found", ""},
        {"/docs", "HTTP/1.1 301 Moved Permanently", ""},
        {"/docs/", "HTTP/1.1 200 OK", site().file("/docs/index.html")},
        {"/a b.html", "HTTP/1.1 200 OK", site().file("/a b.html")},
        {"/empty.txt", "HTTP/1.1 200 OK", ""},
    };
    // All requests go out in one send, so the server must split them from one stream and answer
    // them in order.
    for (const Expected& e : expected) burst += request_text("GET", e.target);
    // The five-byte body "hello" must be skipped to find the next request. A 405 answer to a POST
    // with a body still leaves the connection usable.
    burst += request_text("POST", "/", {"content-length: 5"});
    burst += "hello";
    // The closing request comes last, so the server closes only after answering it.
    burst += request_text("GET", "/style.css", {"connection: close"});
    ASSERT_TRUE(client.send(burst));
    for (const Expected& e : expected) {
        const std::optional<Answer> answer = client.read_answer();
        ASSERT_TRUE(answer.has_value()) << e.target;
        EXPECT_EQ(answer->status_line, e.status_line) << e.target;
        EXPECT_EQ(answer->body, e.body) << e.target;
    }
    const std::optional<Answer> posted = client.read_answer();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->status_line, "HTTP/1.1 405 Method Not Allowed");
    const std::optional<Answer> last = client.read_answer();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->body, site().file("/style.css"));
    EXPECT_EQ(last->header("connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
}

// What a client does to the server, and the one line it should cause.
struct Misbehaviour {
    const char* name;
    void (*act)(std::uint16_t port);
    // nullopt means the act is expected to log nothing, so only the marker's entry appears.
    std::optional<ErrorCode> logged;
};

// Every error answer here must close the connection and carry an empty body.
void expect_closing_answer(std::uint16_t port, const std::string& bytes, std::string_view status_line) {
    Client client(port);
    ASSERT_TRUE(client.send(bytes));
    const std::optional<Answer> answer = client.read_answer();
    ASSERT_TRUE(answer.has_value()) << status_line;
    EXPECT_EQ(answer->status_line, status_line);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_EQ(answer->header("content-length"), "0");
    EXPECT_TRUE(client.closed_by_server()) << status_line;
}

const Misbehaviour kMisbehaviours[] = {
    {"connects and closes",
     [](std::uint16_t port) {
         Client client(port);
         // Closing the sending side before any request ends the connection with no log entry.
         client.shut_down_sending();
         EXPECT_TRUE(client.closed_by_server());
     },
     std::nullopt},
    {"sends an unparsable head",
     [](std::uint16_t port) {
         // The header name "X Y" contains a space, which makes the head unparsable.
         expect_closing_answer(port, "GET /pot HTTP/1.1\r\nhost: x\r\nX Y: z\r\n\r\n", "HTTP/1.1 400 Bad Request");
     },
     ErrorCode::HttpHeadersInvalid},
    {"asks with a method no one knows",
     [](std::uint16_t port) {
         expect_closing_answer(port, "BREW /pot HTTP/1.1\r\nhost: x\r\n\r\n", "HTTP/1.1 501 Not Implemented");
     },
     ErrorCode::UnknownHttpMethod},
    {"speaks another major version",
     [](std::uint16_t port) {
         expect_closing_answer(port, "GET / HTTP/2.0\r\nhost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported");
     },
     ErrorCode::VersionNotSupported},
    {"sends 40000 bytes of head",
     [](std::uint16_t port) {
         // A head of over 40,000 bytes gets 431 before the server ever sees its end.
         expect_closing_answer(port, "GET / HTTP/1.1\r\nhost: x\r\nx-filler: " + std::string(40'000, 'a') + "\r\n\r\n",
                               "HTTP/1.1 431 Request Header Fields Too Large");
     },
     ErrorCode::HttpHeadersOversize},
    {"expects what the server does not offer",
     [](std::uint16_t port) {
         // An expectation other than 100-continue is refused with 417.
         expect_closing_answer(port, request_text("PUT", "/", {"expect: 200-ok", "content-length: 2"}) + "hi",
                               "HTTP/1.1 417 Expectation Failed");
     },
     ErrorCode::HttpExpectationFailed},
    {"closes in the middle of a head",
     [](std::uint16_t port) {
         Client client(port);
         // The head stops before its blank line and the stream then ends, so the request is
         // truncated rather than malformed.
         ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nhost: x"));
         client.shut_down_sending();
         EXPECT_TRUE(client.closed_by_server());
     },
     ErrorCode::HttpRequestTruncated},
    {"resets in the middle of an answer",
     [](std::uint16_t port) {
         Client client(port);
         ASSERT_TRUE(client.send(request_text("GET", "/big.bin")));
         // At least 256 KiB is read first, so the server is mid-answer when the reset arrives and
         // its next send fails.
         EXPECT_GE(client.receive_some(256 * 1024), 256u * 1024);
         client.reset();
     },
     ErrorCode::WriteFailed},
};

TEST_F(EventEngineTest, AFailingClientEndsOnlyItsOwnConnection) {
    start();
    for (const Misbehaviour& m : kMisbehaviours) {
        const std::size_t before = log_size();
        // The act runs against the live engine, then the marker follows. Waiting for both entries
        // ensures the act's entry is already written.
        m.act(port_);
        send_marker();
        std::vector<ErrorCode> expected{ErrorCode::HttpHeadersInvalid};
        // The misbehaviour's code comes first, then the marker's, although the comparison below
        // ignores order.
        if (m.logged) expected.insert(expected.begin(), *m.logged);
        const std::vector<ErrorCode> log = wait_for_log(before + expected.size());
        // A failure the server meets while sending may be noticed after the
        // marker's: compare without order.
        EXPECT_EQ(sorted_names(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
                  sorted_names(expected.begin(), expected.end()))
            << m.name;
        // Serving goes on.
        Client client(port_);
        // A fresh request after each act shows the engine kept serving.
        const std::optional<Answer> answer = client.request("GET", "/index.html");
        ASSERT_TRUE(answer.has_value()) << m.name;
        EXPECT_EQ(answer->body, site().file("/index.html")) << m.name;
    }
}

TEST_F(EventEngineTest, AClientThatResetsBeforeAskingEndsQuietly) {
    start();
    // Twenty connections are reset at once, racing the engine's accept on each.
    for (int i = 0; i < 20; ++i) {
        Client client(port_);
        ASSERT_TRUE(client.connected());
        client.reset();
    }
    send_marker();
    const std::vector<ErrorCode> log = wait_for_log(1);
    // A reset that wins the race against accept is an accept failure, logged
    // under the accept's name for it (some socket layers report it as "not
    // connected", which has no name of its own); one that comes after accept
    // ends the connection without a line. Nothing else is logged.
    std::size_t markers = 0;
    // Exactly one marker must appear; any other entry must be one of the two accept-failure codes.
    for (ErrorCode code : log) {
        if (code == ErrorCode::HttpHeadersInvalid) {
            ++markers;
            continue;
        }
        EXPECT_TRUE(code == ErrorCode::ConnectionResetByPeer || code == ErrorCode::Unexpected) << error_name(code);
    }
    EXPECT_EQ(markers, 1u);
    Client client(port_);
    const std::optional<Answer> answer = client.request("GET", "/index.html");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, site().file("/index.html"));
}

TEST_F(EventEngineTest, IdleConnectionsDoNotDelayOtherClients) {
    start();
    // Two connections that never send anything occupy the engine while other clients are served.
    Client idle_a(port_);
    Client idle_b(port_);
    ASSERT_TRUE(idle_a.connected() && idle_b.connected());
    for (int i = 0; i < 3; ++i) {
        Client client(port_);
        const std::optional<Answer> answer = client.request("GET", "/docs/");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body, site().file("/docs/index.html"));
    }
    // The idle connections are still open: nothing arrives on them within a
    // zero wait, neither bytes nor the end of the stream.
    for (Client* idle : {&idle_a, &idle_b}) {
        std::uint8_t byte;
        // A zero wait that times out means nothing, not even the end of the stream, has arrived.
        const Result<std::size_t> got = test_support::receive_within(idle->socket(), {&byte, 1}, 0);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), ErrorCode::ConnectionTimedOut);
    }
}

// Draining: the listener refuses new connections at once, a connection
// between requests closes, an answer in flight goes out whole, and run()
// returns once nothing is left.
TEST_F(EventEngineTest, DrainingLetsAnswersInFlightFinish) {
    start();
    Client idle(port_);
    ASSERT_TRUE(idle.request("GET", "/index.html").has_value());
    Client downloading(port_);
    // The answer is far larger than the socket buffers: it is in flight
    // until the client reads it.
    ASSERT_TRUE(downloading.send(request_text("GET", "/big.bin")));
    // The pause gives the server time to start sending big.bin before the drain begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    engine_->drain();
    EXPECT_TRUE(idle.closed_by_server());
    bool refused = false;
    // Refusal may lag the drain call, so the loop retries up to 100 times, 20 ms apart. A failed
    // connect or a missing answer both count as refused.
    for (int attempt = 0; attempt < 100 && !refused; ++attempt) {
        Client late(port_);
        refused = !late.connected() || !late.request("GET", "/index.html").has_value();
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(refused);
    const std::optional<Answer> answer = downloading.read_answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body.size(), site().file("/big.bin").size());
    EXPECT_TRUE(answer->body == site().file("/big.bin"));
    EXPECT_TRUE(downloading.closed_by_server());
    // run returns on its own once the drain finishes, so no stop is needed. engine_ is reset and
    // the listener closed here, so TearDown does nothing.
    runner_.join();
    EXPECT_TRUE(run_status_.ok());
    engine_.reset();
    platform::close_socket(listener_);
}

TEST_F(EventEngineTest, DrainingEndsAnswersThatOutlastTheGrace) {
    EngineOptions options;
    // The grace for answers still in flight after drain is 300 ms.
    options.drain_ms = 300;
    start(std::move(options));
    Client stalled(port_);
    ASSERT_TRUE(stalled.send(request_text("GET", "/big.bin")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine_->drain();
    // Never read: the grace ends the connection, and run() returns.
    runner_.join();
    EXPECT_TRUE(run_status_.ok());
    const std::optional<Answer> answer = stalled.read_answer();
    // The stalled client either gets no complete answer or a body shorter than the file, since the
    // grace cut the connection.
    EXPECT_TRUE(!answer.has_value() || answer->body.size() < site().file("/big.bin").size());
    engine_.reset();
    platform::close_socket(listener_);
}

TEST_F(EventEngineTest, DeadlinesEndStalledConnections) {
    EngineOptions options;
    // Both the wait for a head and the idle time of an unread answer are cut to 300 ms, so the
    // stalls below end quickly.
    options.times.head_ms = 300;
    options.times.answer_idle_ms = 300;
    start(std::move(options));
    {
        // Nothing ever asked: closed without a log line.
        Client silent(port_);
        // The head deadline runs from the connection's start, so a client that never sends is
        // closed.
        EXPECT_TRUE(silent.closed_by_server());
    }
    {
        // After an answer the next head has its own deadline.
        Client kept(port_);
        const std::optional<Answer> answer = kept.request("GET", "/index.html");
        ASSERT_TRUE(answer.has_value());
        // No Connection header means the answer kept the connection open; the head deadline closes
        // it afterwards.
        EXPECT_EQ(answer->header("connection"), std::nullopt);
        EXPECT_TRUE(kept.closed_by_server());
    }
    EXPECT_EQ(log_size(), 0u);
    {
        // Part of a head, then nothing: the connection is given up and logged.
        Client slow(port_);
        ASSERT_TRUE(slow.send("GET /index.html HTTP/1.1\r\n"));
        EXPECT_TRUE(slow.closed_by_server());
    }
    // A partial head that runs out of time is logged as ReadFailed, unlike the silent and kept
    // clients above.
    std::vector<ErrorCode> log = wait_for_log(1);
    EXPECT_EQ(sorted_names(log.begin(), log.end()), std::vector<std::string_view>{"ReadFailed"});
    {
        // An answer the client does not read: once its time is up, the
        // connection ends.
        Client stalled(port_);
        ASSERT_TRUE(stalled.send(request_text("GET", "/big.bin")));
        // The unread answer that runs out of time adds WriteFailed, so the log now holds both
        // entries.
        log = wait_for_log(2);
        EXPECT_EQ(sorted_names(log.begin(), log.end()), (std::vector<std::string_view>{"ReadFailed", "WriteFailed"}));
    }
    Client client(port_);
    const std::optional<Answer> answer = client.request("GET", "/docs/");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, site().file("/docs/index.html"));
}

TEST_F(EventEngineTest, ServesConnectionAfterConnection) {
    start();
    // Three hundred connections in a row, each closed by the server, must all be answered with
    // nothing logged.
    for (int i = 0; i < 300; ++i) {
        Client client(port_);
        const std::optional<Answer> answer = client.request("GET", "/index.html", {"connection: close"});
        ASSERT_TRUE(answer.has_value()) << i;
        ASSERT_EQ(answer->body, site().file("/index.html")) << i;
        ASSERT_TRUE(client.closed_by_server()) << i;
    }
    // With a count of 0 the wait returns at once; the check is that the log stayed empty.
    const std::vector<ErrorCode> log = wait_for_log(0);
    EXPECT_EQ(sorted_names(log.begin(), log.end()), std::vector<std::string_view>{});
}

TEST_F(EventEngineTest, ParallelClientsAllGetTheirAnswers) {
    start();
    constexpr int kClients = 8;
    constexpr int kRequests = 25;
    // Each thread writes only its own slot of correct, so no lock is needed, and join comes before
    // any read.
    std::vector<int> correct(kClients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, &correct] {
            Client client(port_);
            const std::string_view targets[] = {"/index.html", "/docs/", "/style.css", "/a%20b.html"};
            const std::string_view keys[] = {"/index.html", "/docs/index.html", "/style.css", "/a b.html"};
            for (int r = 0; r < kRequests; ++r) {
                // (c + r) % 4 rotates each client through the targets. "/a%20b.html" is decoded to
                // the key "/a b.html", which is why targets and keys differ.
                const std::string_view target = targets[(c + r) % 4];
                const std::optional<Answer> answer = client.request("GET", target);
                const std::string_view key = keys[(c + r) % 4];
                if (answer && answer->body == site().file(key)) ++correct[c];
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(correct[c], kRequests) << c;
}

TEST_F(EventEngineTest, AcceptFailuresAreLoggedAndSurvived) {
    // The listener is bound but not listening, so every accept the engine tries fails.
    start({}, /*listening=*/false);
    const std::vector<ErrorCode> log = wait_for_log(3);
    ASSERT_GE(log.size(), 3u);
    // At least three entries show the engine keeps retrying after failed accepts, each logged as
    // SocketNotListening.
    for (ErrorCode code : log) EXPECT_EQ(error_name(code), "SocketNotListening");
    // TearDown stops the loop: run() returns success although every accept failed.
}

// ---- clients that hold connections do not shut others out ------------------

// Nothing has arrived on the client's connection, not even its end.
bool still_waiting(Client& client) {
    std::uint8_t byte;
    // A zero wait that times out means the connection is still open with nothing pending.
    const Result<std::size_t> got = test_support::receive_within(client.socket(), {&byte, 1}, 0);
    return !got.ok() && got.error() == ErrorCode::ConnectionTimedOut;
}

void expect_fresh_client_served(std::uint16_t port) {
    // A new client is served even while other connections are held.
    Client fresh(port);
    const std::optional<Answer> answer = fresh.request("GET", "/docs/");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, EventEngineTest::site().file("/docs/index.html"));
}

// More stalled clients than the engine has threads: a thread per
// connection would have none left for anyone else.
constexpr int kStalledClients = 16;

TEST_F(EventEngineTest, SlowBodiesDoNotShutOthersOut) {
    start();
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < kStalledClients; ++i) {
        slow.push_back(std::make_unique<Client>(port_));
        // The request announces 1,000,000 body bytes but sends only one, leaving the server
        // waiting for the rest.
        ASSERT_TRUE(slow.back()->send(request_text("POST", "/", {"content-length: 1000000"}) + "x"));
    }
    expect_fresh_client_served(port_);
    // The slow clients are still waiting, neither answered nor closed, after the fresh client was
    // served.
    for (auto& client : slow) EXPECT_TRUE(still_waiting(*client));
}

TEST_F(EventEngineTest, SlowReadersDoNotShutOthersOut) {
    start();
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < kStalledClients; ++i) {
        readers.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(readers.back()->send(request_text("GET", "/big.bin")));
        // Receiving at least one byte shows the server has begun the large answer this client then
        // stops reading.
        ASSERT_GT(readers.back()->receive_some(1), 0u);  // the answer has begun
    }
    expect_fresh_client_served(port_);
}

TEST_F(EventEngineTest, AThousandIdleConnectionsAreEachStillServed) {
    start();
    std::vector<std::unique_ptr<Client>> idle;
    // A thousand connections stay open with no request before the fresh client is served.
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    expect_fresh_client_served(port_);
    for (std::size_t i = 0; i < idle.size(); ++i) {
        // Each idle connection is then asked in turn and must still be answered.
        const std::optional<Answer> answer = idle[i]->request("GET", "/style.css");
        ASSERT_TRUE(answer.has_value()) << i;
        ASSERT_EQ(answer->body, site().file("/style.css")) << i;
    }
}

TEST_F(EventEngineTest, AtTheLimitTheConnectionWaitingLongestMakesRoom) {
    EngineOptions options;
    // One loop and room for four connections make the choice of which connection to close
    // predictable.
    options.loop_count = 1;
    options.connection_limit = 4;
    start(std::move(options));
    std::vector<std::unique_ptr<Client>> kept;
    for (int i = 0; i < 4; ++i) {
        // Answered once each, in order: each then waits for its next request.
        kept.push_back(std::make_unique<Client>(port_));
        // Answered in order, so kept[0] has waited longest for its next request.
        ASSERT_TRUE(kept.back()->request("GET", "/").has_value()) << i;
    }
    // A fifth connection at the limit makes the engine close kept[0]; the other three stay open.
    expect_fresh_client_served(port_);
    EXPECT_TRUE(kept[0]->closed_by_server());
    for (int i = 1; i < 4; ++i) {
        const std::optional<Answer> answer = kept[static_cast<std::size_t>(i)]->request("GET", "/");
        ASSERT_TRUE(answer.has_value()) << i;
        EXPECT_EQ(answer->body, site().file("/index.html"));
    }
    // Closing a connection to make room is not logged as a failure.
    EXPECT_EQ(log_size(), 0u);
}

TEST_F(EventEngineTest, ALargeAnswerGoesOutInPartsAndTheNextRequestFollows) {
    start();
    Client client(port_);
    // The socket buffers hold a small part of it: the sends are partial and
    // resumed as the client reads.
    ASSERT_TRUE(client.send(request_text("GET", "/big.bin") + request_text("GET", "/style.css")));
    const std::optional<Answer> big = client.read_answer();
    ASSERT_TRUE(big.has_value());
    // The body must arrive whole, kBigSize bytes, even though it went out over several partial
    // sends.
    EXPECT_EQ(big->body.size(), server_test::TestSite::kBigSize);
    EXPECT_TRUE(big->body == site().file("/big.bin"));
    const std::optional<Answer> next = client.read_answer();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->body, site().file("/style.css"));
}

// Calls route directly, with no engine, and checks where the answer's body points.
TEST(ServedSection, AnswersPointIntoTheRelocatedSection) {
    static server_test::TestSite site;
    const std::pair<std::string_view, std::string_view> served[] = {
        {"/big.bin", "/big.bin"},
        {"/", "/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/style.css?v=1", "/style.css"},
    };
    for (const auto& [target, key] : served) {
        http::ParsedRequest request;
        request.target = ByteSlice::of(target);
        const RouteAnswer answer = route(site.maps(), request);
        ASSERT_EQ(answer.status, 200) << target;
        // inside_section shows the body points into the section that holds the files, not into a
        // copy.
        EXPECT_TRUE(site.inside_section(answer.body.data)) << target;
        EXPECT_EQ(answer.body.view(), site.file(key)) << target;
    }
    // A part of a file is sent from where the file lies too.
    http::ParsedRequest request;
    request.target = ByteSlice::of("/big.bin");
    // bytes=1000-1999 is inclusive at both ends: 1000 bytes starting at offset 1000.
    request.range = ByteSlice::of("bytes=1000-1999");
    const RouteAnswer part = route(site.maps(), request);
    ASSERT_EQ(part.status, 206);
    EXPECT_TRUE(site.inside_section(part.body.data));
    EXPECT_EQ(part.body.view(), site.file("/big.bin").substr(1000, 1000));
}

TEST(AcceptRetryDelay, GrowsFromFiveMillisecondsToOneSecond) {
    // The delay doubles from 5 ms and is capped at 1000 ms. For example, 8 failures give 5 × 2⁷ =
    // 640 ms, while 9 would give 1280 ms and are capped to 1000.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, 5}, {2, 10}, {3, 20}, {4, 40}, {7, 320}, {8, 640}, {9, 1000}, {10, 1000}, {1000000, 1000},
    };
    for (const auto& [failures, delay] : cases) EXPECT_EQ(accept_retry_delay_ms(failures), delay) << failures;
}

}  // namespace
}  // namespace sitepack
