// The listening socket on POSIX: create, configure, bind, listen, stop.
// The conditions of the Windows Sockets error tables give the same names here.
#include "platform/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sitepack::platform {
namespace {

// A Socket stores its native value as an unsigned integer, and every POSIX call here needs it back
// as an int descriptor.
int descriptor(const Socket& socket) { return static_cast<int>(socket.native()); }

Socket from_descriptor(int fd) { return Socket(static_cast<std::uintptr_t>(fd)); }

// The stored address uses the Windows family numbers (2, 23); the kernel
// wants its own sockaddr_in / sockaddr_in6.
struct NativeAddress {
    // The length tells bind how much of the storage is meaningful, for example sizeof(sockaddr_in)
    // for IPv4 rather than the whole storage.
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Port bytes 2 and 3 are copied as they stand, so they must already be in network order, the order
// sin_port and sin6_port expect. Any family other than kFamilyIpv4 is built as IPv6, with the flow
// label taken from bytes 4 to 7.
NativeAddress to_native(const ListenAddress& address) {
    NativeAddress native;
    if (address.family() == kFamilyIpv4) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_port, address.bytes.data() + 2, 2);
        std::memcpy(&v4.sin_addr, address.ipv4_bytes(), 4);
        std::memcpy(&native.storage, &v4, sizeof(v4));
        native.length = sizeof(v4);
    } else {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_port, address.bytes.data() + 2, 2);
        std::memcpy(&v6.sin6_flowinfo, address.bytes.data() + 4, 4);
        std::memcpy(&v6.sin6_addr, address.ipv6_bytes(), 16);
        v6.sin6_scope_id = address.scope_id();
        std::memcpy(&native.storage, &v6, sizeof(v6));
        native.length = sizeof(v6);
    }
    return native;
}

// This is the reverse of to_native: the port goes to bytes 2 and 3. For IPv4 the address goes to
// bytes 4 to 7. For IPv6 the flow label goes to bytes 4 to 7 and the address to bytes 8 to 23. Any
// family other than AF_INET is read as IPv6.
ListenAddress from_native(const sockaddr_storage& storage) {
    ListenAddress address;
    if (storage.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &storage, sizeof(v4));
        address.set_family(kFamilyIpv4);
        std::memcpy(address.bytes.data() + 2, &v4.sin_port, 2);
        std::memcpy(address.bytes.data() + 4, &v4.sin_addr, 4);
    } else {
        sockaddr_in6 v6;
        std::memcpy(&v6, &storage, sizeof(v6));
        address.set_family(kFamilyIpv6);
        std::memcpy(address.bytes.data() + 2, &v6.sin6_port, 2);
        std::memcpy(address.bytes.data() + 4, &v6.sin6_flowinfo, 4);
        std::memcpy(address.bytes.data() + 8, &v6.sin6_addr, 16);
        address.set_scope_id(v6.sin6_scope_id);
    }
    return address;
}

// Maps errno from socket(); any code not listed becomes Unexpected, as in each table below.
ErrorCode creation_error(int code) {
    switch (code) {
        case EMFILE: return ErrorCode::ProcessFdQuotaExceeded;
        case EPROTONOSUPPORT: return ErrorCode::ProtocolNotSupported;
        case EAFNOSUPPORT: return ErrorCode::AddressFamilyNotSupported;
        case ENOBUFS:
        case ENOMEM: return ErrorCode::SystemResources;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode reuse_error(int code) {
    switch (code) {
        case EINVAL: return ErrorCode::SocketNotBound;
        case EBADF:
        case ENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        default: return ErrorCode::Unexpected;
    }
}

// On bind, EINVAL means the socket already has an address, hence AlreadyBound and not the
// SocketNotBound that other tables use for EINVAL.
ErrorCode bind_error(int code) {
    switch (code) {
        case EACCES: return ErrorCode::AccessDenied;
        case EINVAL: return ErrorCode::AlreadyBound;
        case EBADF:
        case ENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case EADDRINUSE: return ErrorCode::AddressInUse;
        case EADDRNOTAVAIL: return ErrorCode::AddressNotAvailable;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case ENOBUFS:
        case ENOMEM: return ErrorCode::SystemResources;
        default: return ErrorCode::Unexpected;
    }
}

// Running out of descriptors (EMFILE), buffers or memory all collapse into SystemResources here.
ErrorCode listen_error(int code) {
    switch (code) {
        case EINVAL: return ErrorCode::SocketNotBound;
        case EMFILE: return ErrorCode::SystemResources;
        case EBADF:
        case ENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case EOPNOTSUPP: return ErrorCode::OperationNotSupported;
        case EADDRINUSE: return ErrorCode::AddressInUse;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case ENOBUFS:
        case ENOMEM: return ErrorCode::SystemResources;
        case EISCONN: return ErrorCode::AlreadyConnected;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode read_back_error(int code) {
    switch (code) {
        case EINVAL: return ErrorCode::SocketNotBound;
        case EBADF:
        case ENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        default: return ErrorCode::Unexpected;
    }
}

}  // namespace

// The family comes from the address so the socket matches what bind_socket later passes.
// SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
Result<Socket> create_tcp_socket(const ListenAddress& address) {
    const int family = address.family() == kFamilyIpv4 ? AF_INET : AF_INET6;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return creation_error(errno);
    return from_descriptor(fd);
}

// SO_REUSEADDR must be set before bind_socket; it lets the bind succeed while earlier connections
// on the same port linger in TIME_WAIT.
Status claim_address_for_listening(const Socket& socket) {
    const int on = 1;
    if (::setsockopt(descriptor(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return reuse_error(errno);
    return Status::success();
}

Status bind_socket(const Socket& socket, const ListenAddress& address) {
    const NativeAddress native = to_native(address);
    if (::bind(descriptor(socket), reinterpret_cast<const sockaddr*>(&native.storage), native.length) != 0) {
        return bind_error(errno);
    }
    return Status::success();
}

Status listen_on(const Socket& socket, int backlog) {
    if (::listen(descriptor(socket), backlog) != 0) return listen_error(errno);
    return Status::success();
}

int maximum_listen_backlog() { return SOMAXCONN; }  // the kernel caps it further at its own limit

// After binding to port 0, this reads back the port the kernel actually chose.
Result<ListenAddress> bound_address(const Socket& socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (::getsockname(descriptor(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return read_back_error(errno);
    }
    return from_native(storage);
}

// The result of close is ignored because there is nothing left to do with the descriptor.
void SocketTraits::close(Native socket) { ::close(static_cast<int>(socket)); }

// Failure of this setsockopt is ignored, so the kernel's default threshold stays in force.
void keep_unsent_bytes_low(const Socket& socket) {
    // Writable again once fewer than this many bytes wait unsent.
    const int most_unsent = 128 * 1024;
    ::setsockopt(descriptor(socket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &most_unsent, sizeof(most_unsent));
}

// Disabling Nagle's algorithm sends small writes at once instead of holding them to coalesce;
// failure is ignored.
void set_no_delay(const Socket& socket) {
    const int on = 1;
    ::setsockopt(descriptor(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Shutting a listening socket down refuses what arrives and wakes every
// accept on it, while the descriptor stays valid: no other thread's accept
// can meet a reused descriptor number.
void stop_listening(Socket& listener) { ::shutdown(descriptor(listener), SHUT_RDWR); }

}  // namespace sitepack::platform
