/*
 * Checks two decisions drawn from a parsed request head: whether its body framing is ambiguous and
 * whether the answer may keep the connection alive. It also checks which Expect values count as a
 * request for 100-continue. Each case goes through parse_head first and must parse, so only the
 * framing rules are under test.
 */
#include "http/request_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "http/head_parser.h"

namespace sitepack::http {
namespace {

// One table row: a raw head and the two answers expected for it, with name labelling the row in
// failure output through SCOPED_TRACE.
struct FramingDecision {
    const char* name;
    std::string head;
    bool ambiguous;
    bool keeps_alive;
};

// An HTTP/1.1 head stays alive unless it says Connection: close, while HTTP/1.0 stays alive only
// with Connection: keep-alive. Ambiguous rows are never kept alive: a length beside chunked, a
// coding list not ending in chunked (even across two Transfer-Encoding lines), or body framing on
// GET, HEAD or DELETE, where only Content-Length: 0 passes.
TEST(RequestFraming, AmbiguityAndKeepAliveFollowTheHead) {
    const FramingDecision cases[] = {
        {"HTTP/1.1 GET", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, true},
        {"HTTP/1.0 GET", "GET / HTTP/1.0\r\n\r\n", false, false},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, true},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false, false},
        {"HTTP/1.0 POST", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", false, false},
        {"POST with a length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n", false, true},
        {"POST chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, true},
        {"POST with neither", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", false, true},
        {"GET with length zero", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", false, true},
        // Framing that cannot be trusted: answered, then closed.
        {"length and chunked", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         true, false},
        {"coding list ends in gzip", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", true, false},
        {"coding none", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: none\r\n\r\n", true, false},
        {"chunked then gzip lines",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", true, false},
        {"GET with a body length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", true, false},
        {"GET with a chunked body", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
        {"HEAD with a body length", "HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\n", true, false},
        {"DELETE with a chunked body", "DELETE / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         false},
    };
    for (const FramingDecision& k : cases) {
        SCOPED_TRACE(k.name);
        const Result<ParsedRequest> parsed = parse_head(ByteSlice::of(k.head));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(has_ambiguous_framing(*parsed), k.ambiguous);
        EXPECT_EQ(answer_may_keep_alive(*parsed), k.keeps_alive);
    }
}

// Only the whole value 100-continue, in any letter case, counts. A longer token, another code, a
// list and an empty value do not, and a head with no Expect line counts as not expecting.
TEST(RequestFraming, OnlyContinueIsAnExpectationMet) {
    const std::pair<std::string, bool> cases[] = {
        {"100-continue", true},   {"100-Continue", true}, {"100-CONTINUE", true},     {"", false},
        {"100-continued", false}, {"200-ok", false},      {"100-continue, x", false},
    };
    for (const auto& [expectation, met] : cases) {
        const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nExpect: " + expectation + "\r\n\r\n";
        const Result<ParsedRequest> parsed = parse_head(ByteSlice::of(head));
        ASSERT_TRUE(parsed.ok()) << expectation;
        EXPECT_EQ(expects_continue(*parsed), met) << expectation;
    }
    const Result<ParsedRequest> none = parse_head(ByteSlice::of("POST / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(expects_continue(*none));
}

}  // namespace
}  // namespace sitepack::http
