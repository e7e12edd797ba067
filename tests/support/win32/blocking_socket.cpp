// A blocking accept and receive over Windows Sockets. The receive is one
// overlapped WSARecv waited for with the timeout; one that does not complete
// in time is cancelled and waited for before ConnectionTimedOut is reported.
#include "support/blocking_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "platform/win32/socket_errors.h"

namespace sitepack::test_support {

using platform::Socket;
using platform::win32_socket::accept_error;
using platform::win32_socket::receive_error;

Result<Socket> accept_connection(const Socket& listener) {
    // Several threads may block in accept on the one listener. Where the
    // socket layer wakes all of them for one connection, the ones that lose
    // the race fail with WSAEWOULDBLOCK although the socket is blocking: they
    // wait again, since a new accept blocks until the next connection. The
    // bound keeps a socket that really is non-blocking from spinning here.
    constexpr int kSpuriousWakeLimit = 64;
    for (int attempt = 0;; ++attempt) {
        // The peer's address is not kept.
        unsigned char peer[28];
        int length = sizeof(peer);
        const SOCKET connection =
            accept(static_cast<SOCKET>(listener.native()), reinterpret_cast<sockaddr*>(peer), &length);
        if (connection != INVALID_SOCKET) return Socket(static_cast<std::uintptr_t>(connection));
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK || attempt + 1 == kSpuriousWakeLimit) return accept_error(code);
    }
}

Result<std::size_t> receive_within(const Socket& socket, std::span<std::uint8_t> buffer, std::int32_t timeout_ms) {
    const SOCKET handle = static_cast<SOCKET>(socket.native());
    WSABUF area;
    area.len = static_cast<ULONG>(std::min<std::size_t>(buffer.size(), 0xffffffffU));
    area.buf = reinterpret_cast<CHAR*>(buffer.data());
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = WSACreateEvent();
    if (overlapped.hEvent == WSA_INVALID_EVENT) return ErrorCode::SystemResources;
    DWORD transferred = 0;
    DWORD flags = 0;
    bool cancelled = false;
    if (WSARecv(handle, &area, 1, &transferred, &flags, &overlapped, nullptr) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            WSACloseEvent(overlapped.hEvent);
            return receive_error(error);
        }
        const DWORD wait = timeout_ms < 0 ? WSA_INFINITE : static_cast<DWORD>(timeout_ms);
        const DWORD waited = WSAWaitForMultipleEvents(1, &overlapped.hEvent, TRUE, wait, FALSE);
        if (waited == WSA_WAIT_TIMEOUT) {
            CancelIoEx(reinterpret_cast<HANDLE>(handle), &overlapped);
            cancelled = true;
        }
    }
    // Waits for the operation to finish (a cancelled one too: its buffer is
    // in use until then).
    const BOOL finished = WSAGetOverlappedResult(handle, &overlapped, &transferred, TRUE, &flags);
    const int error = finished ? 0 : WSAGetLastError();
    WSACloseEvent(overlapped.hEvent);
    if (finished) return static_cast<std::size_t>(transferred);  // completed before the cancel took hold
    if (cancelled && error == WSA_OPERATION_ABORTED) return ErrorCode::ConnectionTimedOut;
    return receive_error(error);
}

}  // namespace sitepack::test_support
