// The listening socket on Windows Sockets 2: create, configure, bind, listen,
// stop. The socket library is started on first need and never torn down.
#include "platform/sockets.h"
#include "platform/win32/socket_errors.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

namespace sitepack::platform {
namespace {

using win32_socket::creation_error;

SOCKET handle(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

constexpr DWORD kOverlappedNoInherit = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;
static_assert(kOverlappedNoInherit == 0x81);

// Serialises the one-time start-up call; it guards the call, not a flag.
SRWLOCK network_startup_lock = SRWLOCK_INIT;

// The length the socket calls take for the stored address: 16 bytes for
// IPv4, the whole 28 otherwise.
int address_length(const ListenAddress& address) { return address.family() == kFamilyIpv4 ? 16 : 28; }

ErrorCode startup_error(int code) {
    switch (code) {
        case WSASYSNOTREADY: return ErrorCode::SystemResources;
        case WSAEPROCLIM: return ErrorCode::ProcessFdQuotaExceeded;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode reuse_error(int code) {
    switch (code) {
        case WSAEINVAL: return ErrorCode::SocketNotBound;
        case WSAENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode bind_error(int code) {
    switch (code) {
        case WSAEACCES: return ErrorCode::AccessDenied;
        case WSAEINVAL: return ErrorCode::AlreadyBound;
        case WSAENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case WSAEADDRINUSE: return ErrorCode::AddressInUse;
        case WSAEADDRNOTAVAIL: return ErrorCode::AddressNotAvailable;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case WSAENOBUFS: return ErrorCode::SystemResources;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode listen_error(int code) {
    switch (code) {
        case WSAEINVAL: return ErrorCode::SocketNotBound;
        case WSAEMFILE: return ErrorCode::SystemResources;
        case WSAENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case WSAEOPNOTSUPP: return ErrorCode::OperationNotSupported;
        case WSAEADDRINUSE: return ErrorCode::AddressInUse;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case WSAENOBUFS: return ErrorCode::SystemResources;
        case WSAEISCONN: return ErrorCode::AlreadyConnected;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode read_back_error(int code) {
    switch (code) {
        case WSAEINVAL: return ErrorCode::SocketNotBound;
        case WSAENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        default: return ErrorCode::Unexpected;
    }
}

SOCKET new_socket(const ListenAddress& address) {
    return WSASocketW(address.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, kOverlappedNoInherit);
}

}  // namespace

Result<Socket> create_tcp_socket(const ListenAddress& address) {
    SOCKET socket = new_socket(address);
    if (socket != INVALID_SOCKET) return Socket(static_cast<std::uintptr_t>(socket));
    int code = WSAGetLastError();
    if (code != WSANOTINITIALISED) return creation_error(code);

    WSADATA data;
    AcquireSRWLockExclusive(&network_startup_lock);
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    ReleaseSRWLockExclusive(&network_startup_lock);
    if (started != 0) return startup_error(started);

    socket = new_socket(address);
    if (socket != INVALID_SOCKET) return Socket(static_cast<std::uintptr_t>(socket));
    code = WSAGetLastError();
    if (code == WSANOTINITIALISED) return ErrorCode::Unexpected;
    return creation_error(code);
}

Status claim_address_for_listening(const Socket& socket) {
    const int on = 1;
    if (setsockopt(handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on)) !=
        0) {
        return reuse_error(WSAGetLastError());
    }
    return Status::success();
}

Status bind_socket(const Socket& socket, const ListenAddress& address) {
    if (bind(handle(socket), reinterpret_cast<const sockaddr*>(address.bytes.data()), address_length(address)) != 0) {
        return bind_error(WSAGetLastError());
    }
    return Status::success();
}

Status listen_on(const Socket& socket, int backlog) {
    if (listen(handle(socket), backlog) != 0) return listen_error(WSAGetLastError());
    return Status::success();
}

int maximum_listen_backlog() { return SOMAXCONN; }  // "as many as the system allows"

Result<ListenAddress> bound_address(const Socket& socket) {
    ListenAddress address;
    int length = static_cast<int>(address.bytes.size());
    if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(address.bytes.data()), &length) != 0) {
        return read_back_error(WSAGetLastError());
    }
    return address;
}

void SocketTraits::close(Native socket) { closesocket(static_cast<SOCKET>(socket)); }

// A send ends once the system has taken its bytes into a buffer it keeps
// small by itself: nothing to set.
void keep_unsent_bytes_low(const Socket&) {}

void set_no_delay(const Socket& socket) {
    const BOOL on = TRUE;
    setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

// A listening socket cannot be shut down here: only closing it refuses new
// connections, and accepts waiting on it end with WSAENOTSOCK.
void stop_listening(Socket& listener) { close_socket(listener); }

}  // namespace sitepack::platform
