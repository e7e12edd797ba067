#pragma once
// Serving start-up: the address line on standard output and the listening
// socket it announces.

#include "base/listen_address.h"
#include "base/result.h"
#include "platform/sockets.h"

namespace sitepack {

// Writes "http://" + the address text + "\n" to standard output (before any
// socket exists; WriteFailed when it cannot be written), then creates the
// socket, claims the address for this server, binds, listens with the
// platform's longest backlog and reads the bound address back. From the claim
// on, a failure closes the socket before it is returned. Every failure here is fatal to the caller.
Result<platform::Socket> start_listening(const ListenAddress& address);

}  // namespace sitepack
