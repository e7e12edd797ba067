// Connection I/O over Windows Sockets: one overlapped WSARecv / WSASend on the
// socket, waited for with the timeout; an operation that does not complete in
// time is cancelled and waited for before ConnectionTimedOut is reported.

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/sockets.h"
#include "platform/win32/socket_errors.h"

namespace sitepack::platform {
namespace {

using win32_socket::receive_error;
using win32_socket::send_error;



// An overlapped send completes only when all its bytes are taken; keeping each
// send moderate lets "no progress within the timeout" mean what it says for a
// slow reader.
constexpr std::size_t kMostBytesPerSend = 256 * 1024;

enum class Direction { Receive, Send };

Result<std::size_t> transfer(const Socket& socket, WSABUF* buffers, DWORD count, Direction direction,
                             std::int32_t timeout_ms) {
    const SOCKET handle = static_cast<SOCKET>(socket.native());
    const auto map_error = [direction](int error) {
        switch (direction) {
            case Direction::Receive: return receive_error(error);
            case Direction::Send: return send_error(error);
        }
        return ErrorCode::Unexpected;
    };
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = WSACreateEvent();
    if (overlapped.hEvent == WSA_INVALID_EVENT) return ErrorCode::SystemResources;
    DWORD transferred = 0;
    DWORD flags = 0;
    int started = 0;
    switch (direction) {
        case Direction::Receive:
            started = WSARecv(handle, buffers, count, &transferred, &flags, &overlapped, nullptr);
            break;
        case Direction::Send:
            started = WSASend(handle, buffers, count, &transferred, 0, &overlapped, nullptr);
            break;
    }
    bool cancelled = false;
    if (started == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            WSACloseEvent(overlapped.hEvent);
            return map_error(error);
        }
        const DWORD wait = timeout_ms < 0 ? WSA_INFINITE : static_cast<DWORD>(timeout_ms);
        const DWORD waited = WSAWaitForMultipleEvents(1, &overlapped.hEvent, TRUE, wait, FALSE);
        if (waited == WSA_WAIT_TIMEOUT) {
            CancelIoEx(reinterpret_cast<HANDLE>(handle), &overlapped);
            cancelled = true;
        }
    }
    // Waits for the operation to finish (a cancelled one too: its buffers are
    // in use until then).
    const BOOL finished = WSAGetOverlappedResult(handle, &overlapped, &transferred, TRUE, &flags);
    const int error = finished ? 0 : WSAGetLastError();
    WSACloseEvent(overlapped.hEvent);
    if (finished) return static_cast<std::size_t>(transferred);  // completed before the cancel took hold
    if (cancelled && error == WSA_OPERATION_ABORTED) return ErrorCode::ConnectionTimedOut;
    return map_error(error);
}

WSABUF area(std::uint8_t* data, std::size_t size) {
    WSABUF buffer;
    buffer.len = static_cast<ULONG>(std::min<std::size_t>(size, 0xffffffffU));
    buffer.buf = reinterpret_cast<CHAR*>(data);
    return buffer;
}

}  // namespace

Result<std::size_t> receive(const Socket& socket, std::span<std::uint8_t> buffer, std::int32_t timeout_ms) {
    WSABUF buffers[1] = {area(buffer.data(), buffer.size())};
    return transfer(socket, buffers, 1, Direction::Receive, timeout_ms);
}

Result<std::size_t> receive_two(const Socket& socket, std::span<std::uint8_t> first, std::span<std::uint8_t> second,
                                std::int32_t timeout_ms) {
    WSABUF buffers[2] = {area(first.data(), first.size()), area(second.data(), second.size())};
    return transfer(socket, buffers, 2, Direction::Receive, timeout_ms);
}

Result<std::size_t> send_gathered(const Socket& socket, std::span<const ConstBytes> pieces, std::int32_t timeout_ms) {
    std::array<WSABUF, 8> buffers{};
    DWORD count = 0;
    std::size_t offered = 0;
    for (const ConstBytes& piece : pieces) {
        if (count == buffers.size() || offered == kMostBytesPerSend) break;
        const std::size_t size = std::min(piece.size, kMostBytesPerSend - offered);
        buffers[count++] = area(const_cast<std::uint8_t*>(piece.data), size);
        offered += size;
    }
    return transfer(socket, buffers.data(), count, Direction::Send, timeout_ms);
}

}  // namespace sitepack::platform
