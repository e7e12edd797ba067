/*
 * Provides tests with connected TCP socket pairs, loopback client connections and raw send and
 * receive helpers, all over Winsock. Every helper that creates sockets first calls start_sockets,
 * so WSAStartup runs once per process. A pair is made by binding a listener to a free loopback
 * port, connecting a client to it, accepting, and then closing the listener. Raw SOCKET handles
 * are wrapped into platform::Socket, and INVALID_SOCKET becomes an empty Socket.
 */
#include "support/socket_pair.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

namespace sitepack::test_support {
namespace {

// Requests Winsock 2.2 at most once per process, however many helpers call this.
void start_sockets() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Turns a failed handle into a default Socket, so callers see failure as an empty Socket.
platform::Socket wrap(SOCKET handle) {
    return handle != INVALID_SOCKET ? platform::Socket(static_cast<std::uintptr_t>(handle)) : platform::Socket();
}

SOCKET handle_of(const platform::Socket& socket) { return static_cast<SOCKET>(socket.native()); }

// Sockets from socket() allow overlapped I/O, which the connection I/O needs.
SOCKET new_socket(int family) { return ::socket(family, SOCK_STREAM, IPPROTO_TCP); }

}  // namespace

std::pair<platform::Socket, platform::Socket> connected_socket_pair() {
    start_sockets();
    const SOCKET listener = new_socket(AF_INET);
    // The port stays zero from value-initialisation, so bind picks a free port and getsockname
    // then writes that port back into address for the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener != INVALID_SOCKET) ::closesocket(listener);
        return {};
    }
    const SOCKET client = new_socket(AF_INET);
    // An INVALID_SOCKET client also fails here and takes this cleanup path.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(client);
        ::closesocket(listener);
        return {};
    }
    // If accept fails, the first element is empty while the client is still returned, connected to
    // a listener that is about to close.
    const SOCKET server = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    return {wrap(server), wrap(client)};
}

// Local pairs are the same loopback TCP pairs here.
std::pair<platform::Socket, platform::Socket> local_socket_pair() { return connected_socket_pair(); }

platform::Socket connect_loopback(std::uint16_t port, bool ipv6) {
    start_sockets();
    const SOCKET handle = new_socket(ipv6 ? AF_INET6 : AF_INET);
    if (handle == INVALID_SOCKET) return {};
    int connected = SOCKET_ERROR;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
        ::closesocket(handle);
        return {};
    }
    return wrap(handle);
}

bool port_can_be_shared(std::uint16_t port) {
    start_sockets();
    const SOCKET handle = new_socket(AF_INET);
    const BOOL on = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(handle);
    return bound;
}

void close_test_socket(platform::Socket& socket) { platform::close_socket(socket); }

void shut_down_sending(const platform::Socket& socket) { ::shutdown(handle_of(socket), SD_SEND); }

void reset_and_close(platform::Socket& socket) {
    // Enabled linger with a zero timeout makes the close abort the connection with a reset instead
    // of a graceful shutdown.
    linger option{1, 0};
    ::setsockopt(handle_of(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    platform::close_socket(socket);
}

bool send_all(const platform::Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each call sends at most 1 << 20 bytes (1048576) so the length fits in an int; the loop
        // resends after partial sends and returns false on error or a zero return.
        const int part = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int sent = ::send(handle_of(socket), bytes.data(), part, 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::size_t queued_bytes(const platform::Socket& socket) {
    u_long count = 0;
    // A failed query returns 0, which cannot be told apart from an empty receive queue.
    if (::ioctlsocket(handle_of(socket), FIONREAD, &count) != 0) return 0;
    return static_cast<std::size_t>(count);
}

std::string receive_exactly(const platform::Socket& socket, std::size_t count) {
    std::string received;
    char chunk[16384];
    while (received.size() < count) {
        // For a count of 40000 this reads 16384, then 16384, then 7232 bytes.
        const int wanted = static_cast<int>(std::min<std::size_t>(sizeof chunk, count - received.size()));
        const int got = ::recv(handle_of(socket), chunk, wanted, 0);
        // Closure or error ends the loop early, so the result may be shorter than count.
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

// With npos as the count, the loop ends only when the peer closes or recv fails.
std::string receive_until_closed(const platform::Socket& socket) { return receive_exactly(socket, std::string::npos); }

}  // namespace sitepack::test_support
