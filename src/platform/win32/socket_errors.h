/*
 * Translates the Windows Sockets error codes of four kinds of call (socket creation, receive,
 * send, accept) into the program's ErrorCode; each table names the codes its call is known to
 * give, and any other code becomes Unexpected. The same code can mean different things depending
 * on the call: WSAEINVAL is SocketNotBound for a receive or send but SocketNotListening for an
 * accept, and WSAEMFILE is a process quota at creation but exhausted accept resources.
 */
#pragma once
// The error tables of the Windows Sockets calls shared by the listener and
// the event loop (and by the tests' blocking accept and receive).

#include <winsock2.h>

#include "base/error_code.h"

namespace sitepack::platform::win32_socket {

inline ErrorCode creation_error(int code) {
    switch (code) {
        case WSAEMFILE: return ErrorCode::ProcessFdQuotaExceeded;
        case WSAEPROTONOSUPPORT: return ErrorCode::ProtocolNotSupported;
        case WSAEAFNOSUPPORT: return ErrorCode::AddressFamilyNotSupported;
        case WSAENOBUFS: return ErrorCode::SystemResources;
        default: return ErrorCode::Unexpected;
    }
}

inline ErrorCode receive_error(int error) {
    switch (error) {
        case WSAEINVAL: return ErrorCode::SocketNotBound;
        case WSAEWOULDBLOCK: return ErrorCode::WouldBlock;
        case WSAEMSGSIZE: return ErrorCode::MessageTooBig;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        // A network reset and a peer reset both end the connection, so callers see one code for
        // both.
        case WSAENETRESET:
        case WSAECONNRESET: return ErrorCode::ConnectionResetByPeer;
        case WSAENOTCONN: return ErrorCode::SocketNotConnected;
        default: return ErrorCode::Unexpected;
    }
}

inline ErrorCode send_error(int error) {
    switch (error) {
        case WSAEINVAL: return ErrorCode::SocketNotBound;
        case WSAEWOULDBLOCK: return ErrorCode::WouldBlock;
        case WSAEMSGSIZE: return ErrorCode::MessageTooBig;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case WSAENETRESET:
        // A send also reports an aborted connection as a reset and running out of buffers as
        // SystemResources; a receive maps neither and gives Unexpected.
        case WSAECONNABORTED:
        case WSAECONNRESET: return ErrorCode::ConnectionResetByPeer;
        case WSAENOBUFS: return ErrorCode::SystemResources;
        case WSAENOTCONN: return ErrorCode::SocketNotConnected;
        default: return ErrorCode::Unexpected;
    }
}

inline ErrorCode accept_error(int code) {
    switch (code) {
        case WSAEINVAL: return ErrorCode::SocketNotListening;
        // Out of socket handles or buffers for the connection.
        case WSAEMFILE:
        case WSAENOBUFS: return ErrorCode::AcceptResourcesExhausted;
        case WSAEWOULDBLOCK: return ErrorCode::WouldBlock;
        case WSAENOTSOCK: return ErrorCode::FileDescriptorNotASocket;
        case WSAEOPNOTSUPP: return ErrorCode::OperationNotSupported;
        case WSAENETDOWN: return ErrorCode::NetworkSubsystemFailed;
        case WSAECONNRESET: return ErrorCode::ConnectionResetByPeer;
        default: return ErrorCode::Unexpected;
    }
}

}  // namespace sitepack::platform::win32_socket
