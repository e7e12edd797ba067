#pragma once
// An HTTP server state over one end of a loopback connection, with the test
// playing the client on the other end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/response_writer.h"
#include "http/server_state.h"
#include "support/socket_pair.h"

namespace sitepack::http::fixture {

inline constexpr std::uint8_t kUntouched = 0xEE;
inline constexpr std::int32_t kTestReadTimeoutMs = 10'000;

inline ByteSlice slice(std::string_view text) { return ByteSlice::of(text); }
inline std::string text(ByteSlice bytes) { return std::string(bytes.view()); }

struct Connection {
    std::pair<platform::Socket, platform::Socket> ends = test_support::connected_socket_pair();
    platform::Socket server = std::move(ends.first);
    platform::Socket client = std::move(ends.second);
    std::array<std::uint8_t, 4096> receive_buffer{};
    std::array<std::uint8_t, 4096> send_buffer{};
    std::unique_ptr<HttpServerState> state;

    Connection() {
        receive_buffer.fill(kUntouched);
        send_buffer.fill(kUntouched);
        state = std::make_unique<HttpServerState>(server, receive_buffer, send_buffer);
        // A fault that makes the server wait for bytes that never come fails
        // the test instead of hanging it.
        state->set_read_timeout(kTestReadTimeoutMs);
        state->set_write_timeout(kTestReadTimeoutMs);
    }
    ~Connection() {
        test_support::close_test_socket(server);
        test_support::close_test_socket(client);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool valid() const { return server.valid() && client.valid(); }
    void send(std::string_view bytes) { ASSERT_TRUE(test_support::send_all(client, bytes)); }
    // Everything the server sent, once it has ended its side.
    std::string answer_after_server_ends() {
        test_support::shut_down_sending(server);
        return test_support::receive_until_closed(client);
    }
};

}  // namespace sitepack::http::fixture
