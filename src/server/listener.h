#pragma once
// Serving start-up: the address line on standard output and the listening
// socket it announces.

#include <string>

#include "base/listen_address.h"
#include "base/result.h"
#include "platform/sockets.h"

namespace sitepack {

// "http://" + the address text + "\n"; for the address of every interface
// (0.0.0.0 or ::) a second such line with the loopback address of the same
// family, which a browser on this machine can open.
std::string address_lines(const ListenAddress& address);

// Creates the socket, claims the address for this server, binds, listens with
// the platform's longest backlog, reads the bound port back and then writes
// the address lines, with that port, to standard output (WriteFailed when
// they cannot be written): port 0 shows the port the system chose, and no
// line names an address that does not answer. A failure closes the socket
// before it is returned. Every failure here is fatal to the caller.
Result<platform::Socket> start_listening(const ListenAddress& address);

}  // namespace sitepack
