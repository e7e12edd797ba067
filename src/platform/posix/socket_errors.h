#pragma once
// The error tables of the connection calls on POSIX sockets: the conditions
// of the Windows Sockets tables give the same names here.

#include <cerrno>

#include "base/error_code.h"

namespace sitepack::platform::posix_socket {

inline ErrorCode receive_error(int error) {
    switch (error) {
        case EINVAL: return ErrorCode::SocketNotBound;
        case EMSGSIZE: return ErrorCode::MessageTooBig;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case ENETRESET:
        case ECONNRESET: return ErrorCode::ConnectionResetByPeer;
        case ENOTCONN: return ErrorCode::SocketNotConnected;
        case ETIMEDOUT: return ErrorCode::ConnectionTimedOut;
        default: return error == EWOULDBLOCK ? ErrorCode::WouldBlock : ErrorCode::Unexpected;
    }
}

inline ErrorCode send_error(int error) {
    switch (error) {
        case EINVAL: return ErrorCode::SocketNotBound;
        case EMSGSIZE: return ErrorCode::MessageTooBig;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        // The peer is gone whether it reset or only closed.
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE: return ErrorCode::ConnectionResetByPeer;
        case ENOBUFS:
        case ENOMEM: return ErrorCode::SystemResources;
        case ENOTCONN: return ErrorCode::SocketNotConnected;
        case ETIMEDOUT: return ErrorCode::ConnectionTimedOut;
        default: return error == EWOULDBLOCK ? ErrorCode::WouldBlock : ErrorCode::Unexpected;
    }
}

inline ErrorCode accept_error(int code) {
    switch (code) {
        case EINVAL: return ErrorCode::SocketNotListening;
        // Out of descriptors, socket buffers or memory for the connection.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return ErrorCode::AcceptResourcesExhausted;
        case EAGAIN: return ErrorCode::WouldBlock;
        case EBADF:
        case ENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case EOPNOTSUPP: return ErrorCode::OperationNotSupported;
        case ENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        // Linux reports a connection reset before accept as aborted.
        case ECONNABORTED:
        case ECONNRESET: return ErrorCode::ConnectionResetByPeer;
        default: return ErrorCode::Unexpected;
    }
}

}  // namespace sitepack::platform::posix_socket
