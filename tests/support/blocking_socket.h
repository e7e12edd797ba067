#pragma once
// The blocking accept and receive a test uses to play the server's or the
// client's part over a platform socket. Their failures carry the names the
// platform's own socket calls give, from the same error tables.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/sockets.h"

namespace sitepack::test_support {

// Blocks until a connection arrives at `listener`.
Result<platform::Socket> accept_connection(const platform::Socket& listener);

// One receive into `buffer`. Returns the count received; 0 means the peer
// closed its side. ConnectionTimedOut when nothing arrived within
// `timeout_ms` milliseconds (the receive is cancelled); otherwise the mapped
// receive error.
Result<std::size_t> receive_within(const platform::Socket& socket, std::span<std::uint8_t> buffer,
                                   std::int32_t timeout_ms);

}  // namespace sitepack::test_support
