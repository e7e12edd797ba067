#pragma once
// TCP sockets: the listener (create, configure, bind, listen, accept) and the
// connection I/O the HTTP layer reads and writes through. Every failure is
// returned as the ErrorCode named by the error table of the call.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/listen_address.h"
#include "base/result.h"
#include "platform/unique_handle.h"

namespace sitepack::platform {

struct SocketTraits {
    using Native = std::uintptr_t;
    static constexpr Native kNone = ~Native{0};
    static void close(Native socket);
};

// An open socket, closed by its owner: when the Socket ends, or earlier by
// close_socket.
using Socket = UniqueHandle<SocketTraits>;

// Closes the socket now, if it holds one; it holds none afterwards.
inline void close_socket(Socket& socket) { socket.reset(); }

// A wait bound for connection I/O, in milliseconds; kNoTimeout waits forever.
inline constexpr std::int32_t kNoTimeout = -1;

// ---- listener ---------------------------------------------------------------

// A new TCP stream socket of the address's family, non-inheritable, usable for
// the connection I/O below (starts the socket library on first need).
Result<Socket> create_tcp_socket(const ListenAddress& address);
// Keeps the port the socket is about to bind for this server alone. On
// Windows the socket takes it for exclusive use: plain address reuse there
// would let a second process bind the same port and take its connections.
// Elsewhere address reuse lets a restarted server bind over connections still
// closing, which never lets a second listener share the port.
Status claim_address_for_listening(const Socket& socket);
Status bind_socket(const Socket& socket, const ListenAddress& address);
Status listen_on(const Socket& socket, int backlog);
// The longest backlog of pending connections the platform grants.
int maximum_listen_backlog();
Result<ListenAddress> bound_address(const Socket& socket);
// Blocks until a connection arrives.
Result<Socket> accept_connection(const Socket& listener);
// Sends small segments at once instead of holding them back to merge them.
// Best effort: a socket that refuses keeps working as it was.
void set_no_delay(const Socket& socket);
// Ends the sending side (a FIN follows the queued bytes).
void shutdown_sending(const Socket& socket);
// Stops a listener for good: connections that arrive from now on are
// refused, and accepts waiting on it end with a failure. Where the system
// can only do that by closing the socket, it is closed and the owner holds
// none afterwards; elsewhere it stays open until its owner closes it.
void stop_listening(Socket& listener);

// ---- connection I/O ---------------------------------------------------------

// One receive into `buffer`. Returns the count received; 0 means the peer
// closed its side. ConnectionTimedOut when nothing arrived within the timeout
// (the receive is cancelled); otherwise the mapped receive error.
Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer, std::int32_t timeout_ms);

}  // namespace sitepack::platform
