#pragma once
// TCP sockets: the owned socket handle and the listener's life (create,
// claim the port, bind, listen, stop). Connections are accepted, read and
// written only through the event loop (platform/event_loop.h). Every failure
// is returned as the ErrorCode named by the error table of the call.

#include <cstddef>
#include <cstdint>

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

// A new TCP stream socket of the address's family, non-inheritable, usable by
// the event loop (starts the socket library on first need).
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
// Sends small segments at once instead of holding them back to merge them.
// Best effort: a socket that refuses keeps working as it was.
void set_no_delay(const Socket& socket);
// Keeps the bytes a connection holds unsent in the system small, so that a
// send ends soon after its client takes some: a slow reader's progress shows
// as completions instead of one wait for a large buffer to drain. Best effort.
void keep_unsent_bytes_low(const Socket& socket);
// Stops a listener for good: connections that arrive from now on are
// refused, and accepts waiting on it end with a failure. Where the system
// can only do that by closing the socket, it is closed and the owner holds
// none afterwards; elsewhere it stays open until its owner closes it.
void stop_listening(Socket& listener);

}  // namespace sitepack::platform
