// A blocking accept and receive over POSIX sockets: poll bounds the receive's
// wait, then one non-blocking recvmsg takes what is ready.
#include "support/blocking_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>

#include "platform/posix/socket_errors.h"

namespace sitepack::test_support {
namespace {

using platform::Socket;
using platform::posix_socket::receive_error;

int descriptor(const Socket& socket) { return static_cast<int>(socket.native()); }

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the bound runs out.
// ConnectionTimedOut when it ran out; an error or a hang-up counts as ready
// (the transfer that follows reports it).
Status wait_ready(const Socket& socket, short events, std::int32_t timeout_ms, Clock::time_point start) {
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            wait = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
        }
        pollfd entry{descriptor(socket), events, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready > 0) return {};
        if (ready == 0) return ErrorCode::ConnectionTimedOut;
        if (errno != EINTR) return ErrorCode::Unexpected;
    }
}

Result<std::size_t> receive_into(const Socket& socket, iovec* areas, std::size_t count, std::int32_t timeout_ms) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        TRY(wait_ready(socket, POLLIN, timeout_ms, start));
        msghdr message{};
        message.msg_iov = areas;
        message.msg_iovlen = count;
        const ssize_t received = ::recvmsg(descriptor(socket), &message, MSG_DONTWAIT);
        if (received >= 0) return static_cast<std::size_t>(received);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return receive_error(errno);
    }
}

}  // namespace

Result<Socket> accept_connection(const Socket& listener) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        const int fd = ::accept4(descriptor(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(static_cast<std::uintptr_t>(fd));
        if (errno != EINTR) return platform::posix_socket::accept_error(errno);
    }
}

Result<std::size_t> receive_within(const Socket& socket, std::span<std::uint8_t> buffer, std::int32_t timeout_ms) {
    iovec area{buffer.data(), buffer.size()};
    return receive_into(socket, &area, 1, timeout_ms);
}

}  // namespace sitepack::test_support
