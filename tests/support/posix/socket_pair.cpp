/*
 * Gives tests POSIX sockets for playing a peer: connected pairs over loopback TCP or a Unix socket
 * pair, a loopback client, a probe of whether a port can be bound with address reuse, and blocking
 * send, receive, shutdown and reset helpers. Each descriptor is opened close-on-exec and wrapped
 * in platform::Socket, and a failed creation yields a default-constructed Socket.
 */
#include "support/socket_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sitepack::test_support {
namespace {

// A negative descriptor from a failed call becomes a default-constructed Socket rather than a
// wrapped -1.
platform::Socket wrap(int fd) {
    return fd >= 0 ? platform::Socket(static_cast<std::uintptr_t>(fd)) : platform::Socket();
}

int fd_of(const platform::Socket& socket) { return static_cast<int>(socket.native()); }

}  // namespace

std::pair<platform::Socket, platform::Socket> connected_socket_pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed sin_port makes bind pick a free port; getsockname then writes that port back into
    // `address`, so the connect below targets it.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return {};
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(listener);
        return {};
    }
    // Closing the listener leaves both accepted ends open; if accept4 fails, the first Socket is
    // invalid while the client end is still returned.
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return {wrap(server), wrap(client)};
}

std::pair<platform::Socket, platform::Socket> local_socket_pair() {
    int ends[2];
    // On failure both members of the pair are default-constructed Sockets.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    return {wrap(ends[0]), wrap(ends[1])};
}

platform::Socket connect_loopback(std::uint16_t port, bool ipv6) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    int connected = -1;
    // Both branches connect to the loopback address of the chosen family, with the port converted
    // to network order by htons.
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // A failed connect closes the descriptor here, so the caller gets an invalid Socket and
    // nothing stays open.
    if (connected != 0) {
        ::close(fd);
        return {};
    }
    return wrap(fd);
}

bool port_can_be_shared(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind result is the answer; the probe socket is closed either way, so it never holds the
    // port.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

void close_test_socket(platform::Socket& socket) { platform::close_socket(socket); }

void shut_down_sending(const platform::Socket& socket) { ::shutdown(fd_of(socket), SHUT_WR); }

void reset_and_close(platform::Socket& socket) {
    // Lingering switched on with a zero timeout makes close discard unsent data and send a reset
    // instead of an orderly end of stream.
    linger option{1, 0};
    ::setsockopt(fd_of(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    platform::close_socket(socket);
}

bool send_all(const platform::Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL keeps a send to a reset peer from raising SIGPIPE, so the failure shows as
        // a false return; partial sends advance through remove_prefix until nothing is left.
        const ssize_t sent = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::size_t queued_bytes(const platform::Socket& socket) {
    int count = 0;
    // A failed ioctl or a negative count maps to 0, so 0 means either nothing queued or unknown.
    if (::ioctl(fd_of(socket), FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
}

std::string receive_exactly(const platform::Socket& socket, std::size_t count) {
    std::string received;
    char chunk[16384];
    while (received.size() < count) {
        // Never asks for more than remains, so bytes past `count` stay queued; for a count of
        // 20000, the calls ask for 16384 and then 3616.
        const std::size_t wanted = std::min(sizeof chunk, count - received.size());
        const ssize_t got = ::recv(fd_of(socket), chunk, wanted, 0);
        if (got < 0 && errno == EINTR) continue;
        // End of stream or a failure other than EINTR stops the loop, so the result may be shorter
        // than `count`.
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

// With npos as the count the size bound is never reached, so only the end of the stream or a
// failed receive ends the loop.
std::string receive_until_closed(const platform::Socket& socket) { return receive_exactly(socket, std::string::npos); }

}  // namespace sitepack::test_support
