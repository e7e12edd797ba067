// The event loop over an I/O completion port. Every connection operation is
// an overlapped call (WSARecv, WSASend) whose completion the port queues; a
// call that fails at once, or (where the system allows skipping the port)
// succeeds at once, has its completion queued here instead.
// A closed channel lives on until the completions of its operations, which
// closing the socket cancels, have come back from the port: only then is
// its owner's memory released.
//
// Connections are accepted by a thread of the loop's own, waiting for the
// listener and taking what is pending with plain accept calls. An overlapped
// AcceptEx needs a socket made ahead for each connection and ends with a
// call back into the thread that started it: measured under Wine, about
// five times the calls of an accept, all of them on the loop's thread. The
// accepted sockets are delivered before the completions queued on the port,
// so a new client does not wait behind the traffic of busy ones.
#include "platform/event_loop.h"
#include "platform/completion_queue.h"

#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/socket_errors.h"

namespace sitepack::platform {
namespace {

// An operation in flight; the port hands back the address of its OVERLAPPED.
struct Operation {
    OVERLAPPED overlapped{};
    IoKind kind = IoKind::Received;
    IoChannel* channel = nullptr;
};

Operation& operation_of(OVERLAPPED* overlapped) {
    return *reinterpret_cast<Operation*>(reinterpret_cast<char*>(overlapped) - offsetof(Operation, overlapped));
}

// An overlapped send completes only when all its bytes are taken; keeping
// each moderate keeps a slow reader from pinning a large answer in memory.
constexpr std::size_t kMostBytesPerSend = 256 * 1024;
// A transmission from a file copies nothing through the process; it too
// completes only when all its bytes are taken.
constexpr std::size_t kMostBytesPerFileSend = 1024 * 1024;

WSABUF area(const std::uint8_t* data, std::size_t size) {
    WSABUF buffer;
    buffer.len = static_cast<ULONG>(std::min<std::size_t>(size, 0xffffffffU));
    buffer.buf = reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(data));
    return buffer;
}

}  // namespace

struct IoChannel : QueuedChannel {
    SOCKET socket = INVALID_SOCKET;
    // An operation that ends at once is not queued on the port: its
    // completion is delivered without waiting behind everyone else's.
    bool skips_port_on_success = false;
    int in_flight = 0;
    Operation receive_operation;
    Operation send_operation;
};

// The thread that accepts for the loop, and what passes between them.
struct Acceptor {
    SOCKET listener = INVALID_SOCKET;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable asked;    // more accepts asked for, or stopping
    std::size_t accepts_asked = 0;    // accept() calls not yet ended
    std::vector<IoCompletion> ended;  // accepts ended, for the loop to deliver
    bool stopping = false;

    void run(HANDLE port);
    std::optional<IoCompletion> accept_one();
};

struct EventLoop::State {
    HANDLE port = nullptr;
    Acceptor acceptor;
    // Completions taken from the port, from the acceptor and of operations
    // that ended as they were started; closed channels with nothing in flight.
    CompletionQueue queue;
    std::size_t closed_in_flight = 0;  // closed channels still waiting for completions

    ~State();
    void stop_acceptor();
    void drain_cancelled();
    void take_accepted();
    void take_from_port(DWORD wait);
    void after_start(IoChannel* channel, IoKind kind, int started, DWORD transferred);
};

namespace {

IoCompletion ended(IoKind kind, void* owner, Result<std::size_t> transferred) {
    IoCompletion completion;
    completion.kind = kind;
    completion.owner = owner;
    completion.transferred = transferred;
    return completion;
}

// The name of a failed receive's or send's Windows Sockets error.
ErrorCode operation_error(IoKind kind, int error) {
    return kind == IoKind::Sent ? win32_socket::send_error(error) : win32_socket::receive_error(error);
}

}  // namespace

// A completion key of its own marks the acceptor's call to a waiting loop.
constexpr ULONG_PTR kAcceptsEndedKey = 1;

// How long the acceptor waits for a connection before it looks whether the
// loop is ending.
constexpr INT kAcceptorWaitMs = 100;

// Completions taken from the port at once.
constexpr ULONG kMostEntriesTaken = 64;

bool still_listening(SOCKET socket) {
    BOOL listening = FALSE;
    int size = sizeof(listening);
    return getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &size) == 0 && listening;
}

void Acceptor::run(HANDLE port) {
    std::unique_lock lock(mutex);
    for (;;) {
        asked.wait(lock, [this] { return stopping || accepts_asked > 0; });
        if (stopping) return;
        lock.unlock();
        std::optional<IoCompletion> completion = accept_one();
        lock.lock();
        if (!completion) continue;
        --accepts_asked;
        const bool loop_told = !ended.empty();
        ended.push_back(std::move(*completion));
        if (!loop_told) PostQueuedCompletionStatus(port, 0, kAcceptsEndedKey, nullptr);
    }
}

// One connection taken from the listener, or the failure to take one; none
// when nothing arrived for a while. The listener does not block: a pending
// connection reset between the wait and the accept leaves nothing to take,
// and the wait begins again.
std::optional<IoCompletion> Acceptor::accept_one() {
    IoCompletion completion;
    completion.kind = IoKind::Accepted;
    SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET && WSAGetLastError() == WSAEWOULDBLOCK) {
        WSAPOLLFD wait{};
        wait.fd = listener;
        wait.events = POLLRDNORM;
        const int ready = WSAPoll(&wait, 1, kAcceptorWaitMs);
        if (ready == 0) return std::nullopt;
        if (ready < 0) {
            completion.accepted = win32_socket::accept_error(WSAGetLastError());
            return completion;
        }
        connection = accept(listener, nullptr, nullptr);
    }
    if (connection != INVALID_SOCKET) {
        Socket accepted(static_cast<Socket::Native>(connection));
        // Windows does not promise that a connection inherits the listener's no-delay.
        set_no_delay(accepted);
        completion.accepted = std::move(accepted);
        return completion;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return std::nullopt;
    completion.accepted = win32_socket::accept_error(error);
    if (error == WSAEINVAL && still_listening(listener)) {
        // Wine fails an accept this way when it runs out of descriptors for
        // the new socket; the listener was seen listening when the acceptor
        // began, and still is.
        completion.accepted = ErrorCode::AcceptResourcesExhausted;
    }
    return completion;
}

EventLoop::State::~State() {
    stop_acceptor();
    drain_cancelled();
    if (port != nullptr) CloseHandle(port);
}

void EventLoop::State::stop_acceptor() {
    {
        std::lock_guard lock(acceptor.mutex);
        acceptor.stopping = true;
    }
    acceptor.asked.notify_one();
    if (acceptor.thread.joinable()) acceptor.thread.join();
}

// Waits, for a bounded while, for the completions of cancelled operations:
// their buffers must not be freed before.
void EventLoop::State::drain_cancelled() {
    for (int round = 0; round < 100 && closed_in_flight > 0; ++round) {
        OVERLAPPED_ENTRY entry;
        ULONG count = 0;
        if (!GetQueuedCompletionStatusEx(port, &entry, 1, &count, 20, FALSE) || count == 0) continue;
        if (entry.lpOverlapped == nullptr) continue;
        IoChannel* channel = operation_of(entry.lpOverlapped).channel;
        if (--channel->in_flight == 0 && channel->closed) {
            --closed_in_flight;
            delete channel;
        }
    }
}

// Moves the connections the acceptor has taken into the queue.
void EventLoop::State::take_accepted() {
    std::lock_guard lock(acceptor.mutex);
    for (IoCompletion& completion : acceptor.ended) queue.push_accepted(std::move(completion));
    acceptor.ended.clear();
}

// What follows starting an overlapped operation: a failure, or (where the
// port is skipped) a success at once, is queued here; otherwise the
// completion comes from the port.
void EventLoop::State::after_start(IoChannel* channel, IoKind kind, int started, DWORD transferred) {
    if (started != 0) {
        const int error = WSAGetLastError();
        if (error == WSA_IO_PENDING) {
            ++channel->in_flight;
        } else {
            queue.push(channel, ended(kind, channel->owner, operation_error(kind, error)));
        }
    } else if (channel->skips_port_on_success) {
        queue.push(channel, ended(kind, channel->owner, std::size_t{transferred}));
    } else {
        ++channel->in_flight;
    }
}

EventLoop::EventLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
    auto state = std::make_unique<State>();
    state->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (state->port == nullptr) return ErrorCode::SystemResources;
    return std::unique_ptr<EventLoop>(new EventLoop(std::move(state)));
}

void EventLoop::accept(const Socket& listener) {
    State& state = *state_;
    Acceptor& acceptor = state.acceptor;
    const SOCKET handle = static_cast<SOCKET>(listener.native());
    const auto fail = [&state](ErrorCode error) {
        IoCompletion completion;
        completion.kind = IoKind::Accepted;
        completion.accepted = error;
        state.queue.push_accepted(std::move(completion));
    };
    if (acceptor.listener != handle) {
        if (acceptor.thread.joinable()) return fail(ErrorCode::OperationNotSupported);  // one listener per loop
        // An accept on a socket that does not listen would never end.
        if (!still_listening(handle)) return fail(ErrorCode::SocketNotListening);
        u_long non_blocking = 1;
        if (ioctlsocket(handle, FIONBIO, &non_blocking) != 0)
            return fail(win32_socket::accept_error(WSAGetLastError()));
        acceptor.listener = handle;
        try {
            acceptor.thread = std::thread([&acceptor, port = state.port] { acceptor.run(port); });
        } catch (const std::system_error&) {
            acceptor.listener = INVALID_SOCKET;
            return fail(ErrorCode::SystemResources);
        }
    }
    {
        std::lock_guard lock(acceptor.mutex);
        ++acceptor.accepts_asked;
    }
    acceptor.asked.notify_one();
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
    channel->skips_port_on_success = SetFileCompletionNotificationModes(
        reinterpret_cast<HANDLE>(handle), FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE);
    return channel;
}

void EventLoop::receive(IoChannel* channel, std::span<std::uint8_t> into) {
    // A receive of no bytes is the system's own wait for readiness: it ends
    // once bytes or the peer's end arrive, and takes none of them. It is
    // given a valid address all the same.
    static std::uint8_t no_space;
    WSABUF buffer = area(into.empty() ? &no_space : into.data(), into.size());
    DWORD flags = 0;
    DWORD received = 0;
    channel->receive_operation.overlapped = OVERLAPPED{};
    const int started =
        WSARecv(channel->socket, &buffer, 1, &received, &flags, &channel->receive_operation.overlapped, nullptr);
    state_->after_start(channel, IoKind::Received, started, received);
}

void EventLoop::send(IoChannel* channel, std::span<const ByteSlice> pieces) {
    std::array<WSABUF, 8> buffers{};
    DWORD count = 0;
    std::size_t offered = 0;
    for (const ByteSlice& piece : pieces) {
        if (piece.size == 0) continue;
        if (count == buffers.size() || offered == kMostBytesPerSend) break;
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size, kMostBytesPerSend - offered));
        buffers[count++] = area(piece.data, size);
        offered += size;
    }
    DWORD sent = 0;
    channel->send_operation.overlapped = OVERLAPPED{};
    const int started =
        WSASend(channel->socket, buffers.data(), count, &sent, 0, &channel->send_operation.overlapped, nullptr);
    state_->after_start(channel, IoKind::Sent, started, sent);
}

void EventLoop::send_file(IoChannel* channel, ByteSlice head, const FileHandle& file, std::uint64_t offset,
                          std::uint64_t size) {
    TRANSMIT_FILE_BUFFERS buffers{};
    buffers.Head = const_cast<std::uint8_t*>(head.data);
    buffers.HeadLength = static_cast<DWORD>(head.size);
    const auto count = static_cast<DWORD>(std::min<std::uint64_t>(size, kMostBytesPerFileSend));
    channel->send_operation.overlapped = OVERLAPPED{};
    // The file's position is the operation's own: loops share the file.
    channel->send_operation.overlapped.Offset = static_cast<DWORD>(offset);
    channel->send_operation.overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const BOOL sent = TransmitFile(channel->socket, reinterpret_cast<HANDLE>(file.native()), count, 0,
                                   &channel->send_operation.overlapped, head.size > 0 ? &buffers : nullptr, 0);
    // A transmission that ends at once has sent everything it was given.
    state_->after_start(channel, IoKind::Sent, sent ? 0 : SOCKET_ERROR, static_cast<DWORD>(head.size) + count);
}

void EventLoop::end_sending(IoChannel* channel) { shutdown(channel->socket, SD_SEND); }

void EventLoop::close(IoChannel* channel) {
    if (channel->closed) return;
    channel->closed = true;
    // Cancels the operations in flight; their completions still come.
    closesocket(channel->socket);
    if (channel->in_flight == 0) {
        state_->queue.release_later(channel);
    } else {
        ++state_->closed_in_flight;
    }
}

void EventLoop::wake() { PostQueuedCompletionStatus(state_->port, 0, 0, nullptr); }

// Takes what the port has (waiting up to `wait` for the first) into the
// queues of completions to deliver.
void EventLoop::State::take_from_port(DWORD wait) {
    std::array<OVERLAPPED_ENTRY, kMostEntriesTaken> entries;
    ULONG count = 0;
    if (!GetQueuedCompletionStatusEx(port, entries.data(), static_cast<ULONG>(entries.size()), &count, wait, FALSE)) {
        return;  // timed out
    }
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].lpOverlapped == nullptr) continue;  // a wake, or the acceptor's call
        Operation& operation = operation_of(entries[i].lpOverlapped);
        IoChannel& channel = *operation.channel;
        --channel.in_flight;
        if (channel.closed) {
            if (channel.in_flight == 0) {
                --closed_in_flight;
                queue.release_later(&channel);
            }
            continue;
        }
        DWORD bytes = 0;
        DWORD flags = 0;
        // The status the port recorded; only a failure needs asking for its
        // Windows Sockets error.
        const bool succeeded = operation.overlapped.Internal == 0 ||
                               WSAGetOverlappedResult(channel.socket, &operation.overlapped, &bytes, FALSE, &flags);
        const Result<std::size_t> transferred = succeeded ? Result<std::size_t>(entries[i].dwNumberOfBytesTransferred)
                                                          : operation_error(operation.kind, WSAGetLastError());
        queue.push(&channel, ended(operation.kind, channel.owner, transferred));
    }
}

void EventLoop::poll(std::int32_t timeout_ms, const std::function<void(IoCompletion&)>& deliver) {
    State& state = *state_;
    state.take_accepted();
    // Completions already known are not kept waiting for new ones.
    const bool known = state.queue.has_work();
    state.take_from_port(known ? 0 : timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    // Connections the acceptor took while the port was waited on.
    if (!known) state.take_accepted();
    state.queue.deliver(deliver);
}

std::optional<std::size_t> raise_open_descriptor_limit() {
    // Windows has no per-process descriptor limit for sockets.
    return std::nullopt;
}

}  // namespace sitepack::platform
