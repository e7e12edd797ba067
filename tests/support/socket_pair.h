#pragma once
// Connected sockets for tests, and the few blocking socket calls a test needs
// to play the peer. The only test code that calls the OS socket interface.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sockets.h"

namespace sitepack::test_support {

// Two ends of a loopback TCP connection (127.0.0.1), both blocking and usable
// with the platform connection I/O.
std::pair<platform::Socket, platform::Socket> connected_socket_pair();

// Two connected stream ends of the cheapest local kind: natively a Unix
// socket pair, under Windows the same as connected_socket_pair().
std::pair<platform::Socket, platform::Socket> local_socket_pair();

// A blocking TCP client connected to 127.0.0.1 (or ::1) at `port`; an
// invalid socket when the connection fails.
platform::Socket connect_loopback(std::uint16_t port, bool ipv6 = false);

// Whether a new socket that asks for plain address reuse can bind
// 127.0.0.1:`port`, as a second process hoping to take the port over would.
bool port_can_be_shared(std::uint16_t port);

void close_test_socket(platform::Socket& socket);
// Ends the sending side: the other end sees the end of the stream.
void shut_down_sending(const platform::Socket& socket);
// Closes with an immediate reset instead of an orderly close.
void reset_and_close(platform::Socket& socket);

// Sends every byte (blocking); false when a send failed.
bool send_all(const platform::Socket& socket, std::string_view bytes);
// Bytes that arrived at `socket` and that no receive has taken yet (0 when
// the count cannot be had).
std::size_t queued_bytes(const platform::Socket& socket);
// Receives until the peer ends its side or a receive fails.
std::string receive_until_closed(const platform::Socket& socket);
// Receives until `count` bytes have arrived or the stream ends.
std::string receive_exactly(const platform::Socket& socket, std::size_t count);

}  // namespace sitepack::test_support
