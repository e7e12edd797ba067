// The event loop over an I/O completion port. Every operation is an
// overlapped call (AcceptEx, WSARecv, WSASend) whose completion the port
// queues; a call that fails at once, or (where the system allows skipping the
// port) succeeds at once, has its completion queued here instead.
// A closed channel lives on until the completions of its operations, which
// closing the socket cancels, have come back from the port: only then is
// its owner's memory released.
#include "platform/event_loop.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "platform/win32/socket_errors.h"

namespace sitepack::platform {
namespace {

// An operation in flight; the port hands back the address of its OVERLAPPED.
struct Operation {
    OVERLAPPED overlapped{};
    IoKind kind = IoKind::Received;
    IoChannel* channel = nullptr;  // null for an accept
};


Operation& operation_of(OVERLAPPED* overlapped) {
    return *reinterpret_cast<Operation*>(reinterpret_cast<char*>(overlapped) - offsetof(Operation, overlapped));
}

// An overlapped send completes only when all its bytes are taken; keeping
// each moderate keeps a slow reader from pinning a large answer in memory.
constexpr std::size_t kMostBytesPerSend = 256 * 1024;

// AcceptEx writes both addresses behind the received data (none here), each
// with 16 bytes of its own.
constexpr DWORD kAcceptAddressLength = sizeof(sockaddr_in6) + 16;

// An AcceptEx in flight: the socket it fills and the addresses it writes.
struct AcceptOperation {
    Operation operation;
    SOCKET socket = INVALID_SOCKET;
    bool in_flight = false;
    std::array<std::uint8_t, 2 * kAcceptAddressLength> addresses{};
};

AcceptOperation& accept_of(Operation& operation) {
    return *reinterpret_cast<AcceptOperation*>(reinterpret_cast<char*>(&operation) -
                                               offsetof(AcceptOperation, operation));
}

WSABUF area(const std::uint8_t* data, std::size_t size) {
    WSABUF buffer;
    buffer.len = static_cast<ULONG>(std::min<std::size_t>(size, 0xffffffffU));
    buffer.buf = reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(data));
    return buffer;
}

}  // namespace

struct IoChannel {
    SOCKET socket = INVALID_SOCKET;
    void* owner = nullptr;
    bool closed = false;
    // An operation that ends at once is not queued on the port: its
    // completion is delivered without waiting behind everyone else's.
    bool skips_port_on_success = false;
    int in_flight = 0;
    Operation receive_operation;
    Operation send_operation;
};

struct EventLoop::State {
    HANDLE port = nullptr;
    SOCKET listener = INVALID_SOCKET;
    LPFN_ACCEPTEX accept_ex = nullptr;
    int listener_family = AF_INET;
    bool listening = false;
    std::array<AcceptOperation, EventLoop::kMostAcceptsInFlight> accepts;
    // Completions of operations that failed as they were started.
    std::vector<std::pair<IoChannel*, IoCompletion>> ready;
    std::vector<std::pair<IoChannel*, IoCompletion>> delivering;
    // Closed channels with nothing in flight: Released at the end of a poll.
    std::vector<IoChannel*> releasable;
    std::size_t closed_in_flight = 0;  // closed channels still waiting for completions

    ~State();
    void drain_cancelled();
};

namespace {

IoCompletion done(IoKind kind, void* owner, std::size_t count) {
    IoCompletion completion;
    completion.kind = kind;
    completion.owner = owner;
    completion.count = count;
    return completion;
}

IoCompletion failed(IoKind kind, void* owner, ErrorCode error) {
    IoCompletion completion;
    completion.kind = kind;
    completion.owner = owner;
    completion.error = error;
    return completion;
}

}  // namespace

EventLoop::State::~State() {
    drain_cancelled();
    for (IoChannel* channel : releasable) delete channel;
    for (AcceptOperation& accept : accepts) {
        if (accept.socket != INVALID_SOCKET) closesocket(accept.socket);
    }
    if (port != nullptr) CloseHandle(port);
}

// Waits, for a bounded while, for the completions of cancelled operations:
// their buffers must not be freed before.
void EventLoop::State::drain_cancelled() {
    const auto accepts_in_flight = [this] {
        return std::any_of(accepts.begin(), accepts.end(), [](const AcceptOperation& a) { return a.in_flight; });
    };
    for (AcceptOperation& accept : accepts) {
        if (accept.in_flight) CancelIoEx(reinterpret_cast<HANDLE>(listener), &accept.operation.overlapped);
    }
    for (int round = 0; round < 100 && (accepts_in_flight() || closed_in_flight > 0); ++round) {
        OVERLAPPED_ENTRY entry;
        ULONG count = 0;
        if (!GetQueuedCompletionStatusEx(port, &entry, 1, &count, 20, FALSE) || count == 0) continue;
        if (entry.lpOverlapped == nullptr) continue;
        Operation& operation = operation_of(entry.lpOverlapped);
        if (operation.kind == IoKind::Accepted) {
            accept_of(operation).in_flight = false;
            continue;
        }
        IoChannel* channel = operation.channel;
        if (--channel->in_flight == 0 && channel->closed) {
            --closed_in_flight;
            delete channel;
        }
    }
}

EventLoop::EventLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
    auto state = std::make_unique<State>();
    state->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (state->port == nullptr) return ErrorCode::SystemResources;
    for (AcceptOperation& accept : state->accepts) accept.operation.kind = IoKind::Accepted;
    return std::unique_ptr<EventLoop>(new EventLoop(std::move(state)));
}

void EventLoop::accept(const Socket& listener) {
    State& state = *state_;
    const SOCKET handle = static_cast<SOCKET>(listener.native());
    const auto fail = [&state](ErrorCode error) { state.ready.emplace_back(nullptr, failed(IoKind::Accepted, nullptr, error)); };
    if (state.listener != handle) {
        state.listener = handle;
        sockaddr_storage bound{};
        int length = sizeof(bound);
        if (getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) == 0) state.listener_family = bound.ss_family;
        GUID accept_ex_id = WSAID_ACCEPTEX;
        DWORD returned = 0;
        if (WSAIoctl(handle, SIO_GET_EXTENSION_FUNCTION_POINTER, &accept_ex_id, sizeof(accept_ex_id), &state.accept_ex,
                     sizeof(state.accept_ex), &returned, nullptr, nullptr) != 0 ||
            CreateIoCompletionPort(reinterpret_cast<HANDLE>(handle), state.port, 0, 0) == nullptr) {
            state.accept_ex = nullptr;
        }
        // An accept on a socket that does not listen would never end here.
        BOOL listening = FALSE;
        int size = sizeof(listening);
        state.listening = getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &size) ==
                              0 &&
                          listening;
    }
    if (state.accept_ex == nullptr) return fail(ErrorCode::OperationNotSupported);
    if (!state.listening) return fail(ErrorCode::SocketNotListening);

    const auto free_slot = std::find_if(state.accepts.begin(), state.accepts.end(),
                                        [](const AcceptOperation& a) { return !a.in_flight; });
    if (free_slot == state.accepts.end()) return fail(ErrorCode::SystemResources);
    AcceptOperation& accept = *free_slot;
    accept.socket = WSASocketW(state.listener_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (accept.socket == INVALID_SOCKET) return fail(win32_socket::creation_error(WSAGetLastError()));
    accept.operation.overlapped = OVERLAPPED{};
    DWORD received = 0;
    const BOOL done = state.accept_ex(handle, accept.socket, accept.addresses.data(), 0, kAcceptAddressLength,
                                      kAcceptAddressLength, &received, &accept.operation.overlapped);
    const int error = done ? 0 : WSAGetLastError();
    if (!done && error != ERROR_IO_PENDING) {
        closesocket(accept.socket);
        accept.socket = INVALID_SOCKET;
        return fail(win32_socket::accept_error(error));
    }
    accept.in_flight = true;
}

Result<IoChannel*> EventLoop::attach(Socket socket, void* owner) {
    const SOCKET handle = static_cast<SOCKET>(socket.native());
    auto* channel = new (std::nothrow) IoChannel;
    if (channel == nullptr) return ErrorCode::OutOfMemory;
    channel->socket = handle;
    channel->owner = owner;
    channel->receive_operation.kind = IoKind::Received;
    channel->receive_operation.channel = channel;
    channel->send_operation.kind = IoKind::Sent;
    channel->send_operation.channel = channel;
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(handle), state_->port, 0, 0) == nullptr) {
        delete channel;
        return ErrorCode::SystemResources;
    }
    socket.release();  // the channel closes it from now on
    channel->skips_port_on_success =
        SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(handle),
                                           FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE);
    return channel;
}

void EventLoop::receive(IoChannel* channel, std::span<std::uint8_t> into) {
    WSABUF buffer = area(into.data(), into.size());
    DWORD flags = 0;
    DWORD received = 0;
    channel->receive_operation.overlapped = OVERLAPPED{};
    if (WSARecv(channel->socket, &buffer, 1, &received, &flags, &channel->receive_operation.overlapped, nullptr) != 0) {
        const int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            state_->ready.emplace_back(channel, failed(IoKind::Received, channel->owner, win32_socket::receive_error(error)));
            return;
        }
    } else if (channel->skips_port_on_success) {
        state_->ready.emplace_back(channel, done(IoKind::Received, channel->owner, received));
        return;
    }
    ++channel->in_flight;
}

void EventLoop::send(IoChannel* channel, std::span<const ConstBytes> pieces) {
    std::array<WSABUF, 8> buffers{};
    DWORD count = 0;
    std::size_t offered = 0;
    for (const ConstBytes& piece : pieces) {
        if (piece.size == 0) continue;
        if (count == buffers.size() || offered == kMostBytesPerSend) break;
        const std::size_t size = std::min(piece.size, kMostBytesPerSend - offered);
        buffers[count++] = area(piece.data, size);
        offered += size;
    }
    DWORD sent = 0;
    channel->send_operation.overlapped = OVERLAPPED{};
    if (WSASend(channel->socket, buffers.data(), count, &sent, 0, &channel->send_operation.overlapped, nullptr) != 0) {
        const int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            state_->ready.emplace_back(channel, failed(IoKind::Sent, channel->owner, win32_socket::send_error(error)));
            return;
        }
    } else if (channel->skips_port_on_success) {
        state_->ready.emplace_back(channel, done(IoKind::Sent, channel->owner, sent));
        return;
    }
    ++channel->in_flight;
}

void EventLoop::end_sending(IoChannel* channel) { shutdown(channel->socket, SD_SEND); }

void EventLoop::close(IoChannel* channel) {
    if (channel->closed) return;
    channel->closed = true;
    // Cancels the operations in flight; their completions still come.
    closesocket(channel->socket);
    if (channel->in_flight == 0) {
        state_->releasable.push_back(channel);
    } else {
        ++state_->closed_in_flight;
    }
}

void EventLoop::wake() { PostQueuedCompletionStatus(state_->port, 0, 0, nullptr); }

void EventLoop::poll(std::int32_t timeout_ms, const std::function<void(IoCompletion&)>& deliver) {
    State& state = *state_;
    std::array<OVERLAPPED_ENTRY, 64> entries;
    ULONG count = 0;
    // Completions already known are not kept waiting for new ones.
    const DWORD wait = !state.ready.empty() || !state.releasable.empty() ? 0
                       : timeout_ms < 0                                  ? INFINITE
                                                                         : static_cast<DWORD>(timeout_ms);
    if (!GetQueuedCompletionStatusEx(state.port, entries.data(), static_cast<ULONG>(entries.size()), &count, wait,
                                     FALSE)) {
        count = 0;  // timed out
    }
    if (!state.ready.empty()) {
        state.delivering.clear();
        state.delivering.swap(state.ready);
        for (auto& [channel, completion] : state.delivering) {
            if (channel == nullptr || !channel->closed) deliver(completion);
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].lpOverlapped == nullptr) continue;  // a wake
        Operation& operation = operation_of(entries[i].lpOverlapped);
        const DWORD transferred = entries[i].dwNumberOfBytesTransferred;
        if (operation.kind == IoKind::Accepted) {
            AcceptOperation& accept = accept_of(operation);
            accept.in_flight = false;
            DWORD bytes = 0;
            DWORD flags = 0;
            IoCompletion completion;
            completion.kind = IoKind::Accepted;
            if (operation.overlapped.Internal == 0 ||
                WSAGetOverlappedResult(state.listener, &operation.overlapped, &bytes, FALSE, &flags)) {
                // The accepted socket takes on the listener's properties.
                setsockopt(accept.socket, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                           reinterpret_cast<const char*>(&state.listener), sizeof(state.listener));
                completion.accepted = Socket(static_cast<Socket::Native>(accept.socket));
            } else {
                completion.error = win32_socket::accept_error(WSAGetLastError());
                closesocket(accept.socket);
            }
            accept.socket = INVALID_SOCKET;
            deliver(completion);
            continue;
        }
        IoChannel& channel = *operation.channel;
        --channel.in_flight;
        if (channel.closed) {
            if (channel.in_flight == 0) {
                --state.closed_in_flight;
                state.releasable.push_back(&channel);
            }
            continue;
        }
        IoCompletion completion;
        completion.kind = operation.kind;
        completion.owner = channel.owner;
        DWORD bytes = 0;
        DWORD flags = 0;
        // The status the port recorded; only a failure needs asking for its
        // Windows Sockets error.
        if (operation.overlapped.Internal == 0 ||
            WSAGetOverlappedResult(channel.socket, &operation.overlapped, &bytes, FALSE, &flags)) {
            completion.count = transferred;
        } else {
            const int error = WSAGetLastError();
            completion.error = operation.kind == IoKind::Sent ? win32_socket::send_error(error)
                                                              : win32_socket::receive_error(error);
        }
        deliver(completion);
    }

    if (state.releasable.empty()) return;
    std::erase_if(state.ready, [](const auto& entry) { return entry.first != nullptr && entry.first->closed; });
    std::vector<IoChannel*> released;
    released.swap(state.releasable);
    for (IoChannel* channel : released) {
        IoCompletion completion;
        completion.kind = IoKind::Released;
        completion.owner = channel->owner;
        deliver(completion);
        delete channel;
    }
}

std::optional<std::size_t> raise_open_descriptor_limit() {
    // Windows has no per-process descriptor limit for sockets.
    return std::nullopt;
}

}  // namespace sitepack::platform
