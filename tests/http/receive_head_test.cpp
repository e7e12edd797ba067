/*
 * Tests receive_head on a fixture connection, where the test writes from a client socket and the
 * server-side state parses one request head. The tests check the parsed fields, and that the head
 * points into the fixture's receive buffer while later bytes stay unread. They also show that the
 * result does not depend on how the bytes are split across sends. Closes, resets, unparsable heads
 * and timeouts are mapped to error codes, a head may take up to 4096 bytes, and no second head is
 * read before the first is answered.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "connection_fixture.h"

namespace sitepack::http {
namespace {

using fixture::Connection;

// A head of exactly `size` bytes: request line, one filler header, CR LF CR LF.
std::string head_of_size(std::size_t size) {
    const std::string start = "GET /big HTTP/1.1\r\nX-Fill: ";
    const std::string end = "\r\n\r\n";
    // size must be at least the two fixed parts together, since the filler length is size minus
    // both of them.
    return start + std::string(size - start.size() - end.size(), 'f') + end;
}

TEST(ReceiveHead, ParsesAHeadAndLeavesLaterBytesUnread) {
    Connection c;
    ASSERT_TRUE(c.valid());
    const std::string head = "GET /a b HTTP/1.1\r\nConnection: close\r\n\r\n";
    c.send(head + "BODY");
    const Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_TRUE(request.ok()) << error_name(request.error());
    EXPECT_EQ(request->server, c.state.get());
    EXPECT_EQ(request->target.view(), "/a b");
    EXPECT_FALSE(request->keep_alive);
    EXPECT_EQ(request->head.view(), head);
    // The head is not copied: its data points at the start of the fixture's receive buffer.
    EXPECT_EQ(request->head.data, c.receive_buffer.data());
    EXPECT_EQ(c.state->reader_state(), ReaderState::HeadReceived);
    // The read position stops right after the head, while the buffered end lies 4 bytes later,
    // where "BODY" waits unread.
    EXPECT_EQ(c.state->in().seek(), head.size());
    EXPECT_EQ(c.state->in().end(), head.size() + 4);
    EXPECT_EQ(fixture::text({c.state->in().unread().data(), c.state->in().unread_count()}), "BODY");
}

TEST(ReceiveHead, SameResultWhateverTheDeliveryPieces) {
    const std::string head =
        "POST /upload HTTP/1.0\r\nHost: example\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
    // The head is sent whole, then in 7-byte pieces, then one byte at a time. A separate thread
    // sends because receive_head blocks until the terminator arrives.
    for (const std::size_t piece : {head.size(), std::size_t{7}, std::size_t{1}}) {
        Connection c;
        ASSERT_TRUE(c.valid());
        std::thread client([&] {
            for (std::size_t at = 0; at < head.size(); at += piece) {
                // The sending thread gives up at the first failed send instead of continuing.
                if (!test_support::send_all(c.client, std::string_view(head).substr(at, piece))) return;
            }
        });
        const Result<ParsedRequest> request = c.state->receive_head();
        client.join();
        ASSERT_TRUE(request.ok()) << "pieces of " << piece;
        EXPECT_EQ(request->method, Method::Post);
        EXPECT_EQ(request->target.view(), "/upload");
        EXPECT_EQ(request->version, Version::Http10);
        // An HTTP/1.0 request is kept alive here only because it sends Connection: keep-alive.
        EXPECT_TRUE(request->keep_alive);
        EXPECT_EQ(request->content_length, 0u);
        EXPECT_EQ(request->head.size, head.size());
    }
}

TEST(ReceiveHead, FailuresOfTheConnection) {
    struct Case {
        const char* name;
        std::string sent;
        bool reset;
        ErrorCode expected;
    };
    // A close before any byte counts as an orderly end, while a close after part of a head counts
    // as truncation. Bare LF LF does end the scan, but the head is still rejected when it is
    // parsed.
    const Case cases[] = {
        {"closed at once", "", false, ErrorCode::HttpConnectionClosing},
        {"closed inside the head", "GET /", false, ErrorCode::HttpRequestTruncated},
        {"closed after the request line", "GET / HTTP/1.1\r\n", false, ErrorCode::HttpRequestTruncated},
        {"unparsable head", "BREW / HTTP/1.1\r\n\r\n", false, ErrorCode::HttpHeadersInvalid},
        {"bare line feeds", "GET / HTTP/1.1\n\n", false, ErrorCode::HttpHeadersInvalid},
#ifdef _WIN32
        // Wine turns a reset seen by an overlapped receive into an orderly end.
        {"reset by the peer", "", true, ErrorCode::HttpConnectionClosing},
#else
        {"reset by the peer", "", true, ErrorCode::ReadFailed},
#endif
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        ASSERT_TRUE(c.valid());
        c.send(k.sent);
        if (k.reset) {
            // Unread bytes at the client make its close a reset everywhere.
            ASSERT_TRUE(test_support::send_all(c.server, "x"));
            test_support::reset_and_close(c.client);
            c.client = {};
        } else {
            test_support::shut_down_sending(c.client);
        }
        const Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error(), k.expected) << error_name(request.error());
        if (k.expected == ErrorCode::ReadFailed) {
            EXPECT_EQ(c.state->reader_error(), ErrorCode::ConnectionResetByPeer);
        }
        // Every failure case leaves the connection not kept alive and the reader Closing.
        EXPECT_FALSE(c.state->keeps_alive());
        EXPECT_EQ(c.state->reader_state(), ReaderState::Closing);
    }
}

TEST(ReceiveHead, HeadSizeLimitIsTheReceiveBuffer) {
    {
        Connection c;
        ASSERT_TRUE(c.valid());
        // 4096 bytes is the largest head accepted. The next block shows that one more byte yields
        // HttpHeadersOversize.
        const std::string head = head_of_size(4096);
        std::thread client([&] { test_support::send_all(c.client, head); });
        const Result<ParsedRequest> request = c.state->receive_head();
        client.join();
        ASSERT_TRUE(request.ok());
        EXPECT_EQ(request->head.size, 4096u);
        EXPECT_EQ(request->target.view(), "/big");
    }
    {
        Connection c;
        ASSERT_TRUE(c.valid());
        const std::string head = head_of_size(4097);
        std::thread client([&] { test_support::send_all(c.client, head); });
        const Result<ParsedRequest> request = c.state->receive_head();
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error(), ErrorCode::HttpHeadersOversize);
        test_support::shut_down_sending(c.server);
        client.join();
    }
}

TEST(ReceiveHead, ReceiveTimeoutIsAReadFailure) {
    Connection c;
    ASSERT_TRUE(c.valid());
    // A short read timeout, followed by a request line with no terminator, makes receive_head wait
    // until the timeout fires.
    c.state->set_read_timeout(50);
    c.send("GET / HTTP/1.1\r\n");  // and then nothing more
    const Result<ParsedRequest> request = c.state->receive_head();
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error(), ErrorCode::ReadFailed);
    // A timeout surfaces as ReadFailed, and the detailed cause is kept in reader_error.
    EXPECT_EQ(c.state->reader_error(), ErrorCode::ConnectionTimedOut);
}

TEST(ReceiveHead, NoNewHeadBeforeTheAnswer) {
    Connection c;
    ASSERT_TRUE(c.valid());
    c.send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(c.state->receive_head().ok());
    // The second head is already buffered, but a new receive_head before the first request is
    // answered ends with HttpConnectionClosing.
    const Result<ParsedRequest> second = c.state->receive_head();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), ErrorCode::HttpConnectionClosing);
}

}  // namespace
}  // namespace sitepack::http
