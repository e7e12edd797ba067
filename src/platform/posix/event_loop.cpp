// The event loop over epoll. Every socket is non-blocking and registered
// edge-triggered once; an operation is tried at once when it starts and again
// on each readiness edge while it is pending. Whatever ends goes to the
// completion queue, which delivers it in its turn.
//
// A try known to fail is not made: a receive that took less than it asked
// for emptied the socket, a send that gave less than it offered filled it,
// and only the next edge can change that. So a kept connection's next
// request, or the end of a closing one, costs no receive that finds nothing.
#include "platform/event_loop.h"
#include "platform/completion_queue.h"
#include "platform/posix/socket_errors.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace sitepack::platform {

struct IoChannel : QueuedChannel {
    int fd = -1;
    // Whether a try may find bytes, or room; false from a try that found the
    // socket empty (or full) until the next readiness edge.
    bool may_read = true;
    bool may_write = true;
    // The peer ended its side (or the connection failed): a receive always
    // ends at once from now on, and no later edge would say so.
    bool peer_ended = false;
    bool receive_pending = false;
    iovec receive_area{};
    bool send_pending = false;
    std::array<iovec, 8> send_areas{};
    std::size_t send_count = 0;
    std::size_t send_offered = 0;
    // A send from a file: the head in send_areas[0] (send_count 0 or 1),
    // then the file's bytes.
    int send_file = -1;
    off_t send_file_offset = 0;
    std::size_t send_file_size = 0;
};

struct EventLoop::State {
    int epoll_fd = -1;
    int wake_fd = -1;
    int listener_fd = -1;
    std::size_t accepts_pending = 0;
    bool may_accept = true;  // as a channel's may_read, for the listener
    // Markers told apart from channels by address in the epoll data.
    char wake_marker = 0;
    char listener_marker = 0;
    CompletionQueue queue;

    // Each accept in flight takes one of the connections waiting.
    void take_connections();

    ~State() {
        if (wake_fd >= 0) ::close(wake_fd);
        if (epoll_fd >= 0) ::close(epoll_fd);
    }
};

namespace {

using posix_socket::accept_error;
using posix_socket::receive_error;
using posix_socket::send_error;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A send copies into the socket's buffer, which may take megabytes at once:
// bounding each keeps one large answer from holding up the loop's others.
constexpr std::size_t kMostBytesPerSend = 256 * 1024;
// A send from a file copies nothing through the process; the bound only
// keeps the socket's buffer from being filled by one answer at a time.
constexpr std::size_t kMostBytesPerFileSend = 1024 * 1024;

IoCompletion finished(IoKind kind, void* owner, ssize_t result, ErrorCode (*map)(int)) {
    IoCompletion completion;
    completion.kind = kind;
    completion.owner = owner;
    if (result >= 0) {
        completion.transferred = static_cast<std::size_t>(result);
    } else {
        completion.transferred = map(errno);
    }
    return completion;
}

// One try of the pending receive; a completion when it ended.
std::optional<IoCompletion> try_receive(IoChannel& channel) {
    if (channel.receive_area.iov_len == 0) {
        // Waiting for readiness alone takes no call: the edges tell.
        if (!channel.may_read) return std::nullopt;
        channel.receive_pending = false;
        return finished(IoKind::Received, channel.owner, 0, receive_error);
    }
    for (;;) {
        const ssize_t received = ::recv(channel.fd, channel.receive_area.iov_base, channel.receive_area.iov_len, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && would_block(errno)) {
            channel.may_read = false;
            return std::nullopt;
        }
        if (received > 0 && static_cast<std::size_t>(received) < channel.receive_area.iov_len && !channel.peer_ended) {
            channel.may_read = false;
        }
        channel.receive_pending = false;
        return finished(IoKind::Received, channel.owner, received, receive_error);
    }
}

// The head, then the file's bytes; a completion with what was taken once
// either stops short.
std::optional<IoCompletion> try_send_file(IoChannel& channel) {
    std::size_t taken = 0;
    const auto ended = [&](ssize_t result) {
        channel.send_pending = false;
        return finished(IoKind::Sent, channel.owner, result, send_error);
    };
    if (channel.send_count == 1) {
        const iovec& head = channel.send_areas[0];
        ssize_t sent;
        do {
            // MSG_MORE: the head leaves together with the file's first bytes.
            sent = ::send(channel.fd, head.iov_base, head.iov_len, MSG_NOSIGNAL | MSG_MORE);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && would_block(errno)) {
            channel.may_write = false;
            return std::nullopt;
        }
        if (sent < 0) return ended(sent);
        taken = static_cast<std::size_t>(sent);
        if (taken < head.iov_len) {
            if (!channel.peer_ended) channel.may_write = false;
            return ended(static_cast<ssize_t>(taken));
        }
    }
    off_t offset = channel.send_file_offset;
    ssize_t sent;
    do {
        sent = ::sendfile(channel.fd, channel.send_file, &offset, channel.send_file_size);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && would_block(errno)) {
        channel.may_write = false;
        if (taken == 0) return std::nullopt;
        return ended(static_cast<ssize_t>(taken));
    }
    if (sent < 0) return ended(taken > 0 ? static_cast<ssize_t>(taken) : sent);
    if (static_cast<std::size_t>(sent) < channel.send_file_size && !channel.peer_ended) channel.may_write = false;
    return ended(static_cast<ssize_t>(taken + static_cast<std::size_t>(sent)));
}

std::optional<IoCompletion> try_send(IoChannel& channel) {
    if (channel.send_file >= 0) return try_send_file(channel);
    for (;;) {
        msghdr message{};
        message.msg_iov = channel.send_areas.data();
        message.msg_iovlen = channel.send_count;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        const ssize_t sent = ::sendmsg(channel.fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && would_block(errno)) {
            channel.may_write = false;
            return std::nullopt;
        }
        if (sent >= 0 && static_cast<std::size_t>(sent) < channel.send_offered && !channel.peer_ended) {
            channel.may_write = false;
        }
        channel.send_pending = false;
        return finished(IoKind::Sent, channel.owner, sent, send_error);
    }
}

std::optional<IoCompletion> try_accept(int listener_fd) {
    for (;;) {
        const int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0 && would_block(errno)) return std::nullopt;
        IoCompletion completion;
        completion.kind = IoKind::Accepted;
        if (fd >= 0) {
            completion.accepted = Socket(static_cast<Socket::Native>(fd));
        } else {
            completion.accepted = accept_error(errno);
        }
        return completion;
    }
}

}  // namespace

void EventLoop::State::take_connections() {
    while (accepts_pending > 0 && may_accept) {
        std::optional<IoCompletion> done = try_accept(listener_fd);
        if (!done) {
            may_accept = false;
            return;
        }
        --accepts_pending;
        queue.push_accepted(std::move(*done));
    }
}

EventLoop::EventLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
    // A send from a file to a closed peer raises SIGPIPE, which would end the
    // process; there is no flag to ask otherwise, as sendmsg has.
    ::signal(SIGPIPE, SIG_IGN);
    auto state = std::make_unique<State>();
    state->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (state->epoll_fd < 0) return ErrorCode::SystemResources;
    state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake_fd < 0) return ErrorCode::SystemResources;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &state->wake_marker;
    if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, state->wake_fd, &event) != 0) return ErrorCode::SystemResources;
    return std::unique_ptr<EventLoop>(new EventLoop(std::move(state)));
}

void EventLoop::accept(const Socket& listener) {
    State& state = *state_;
    const int fd = static_cast<int>(listener.native());
    if (state.listener_fd != fd) {
        state.listener_fd = fd;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Linux gives each accepted connection the listener's no-delay.
        set_no_delay(listener);
        // A connection is handed over once its first bytes have come, so its
        // first receive finds them; one that sends nothing comes after a
        // second or so, as the system's retries allow.
        const int defer_seconds = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof(defer_seconds));
        epoll_event event{};
        // Every loop is woken for a new connection and the least busy takes
        // it. An exclusive wake-up measured no fewer calls per connection
        // (a loop that found the listener empty does not try it again before
        // its next edge) and handed a burst of connections to one loop.
        event.events = EPOLLIN | EPOLLET;
        event.data.ptr = &state.listener_marker;
        ::epoll_ctl(state.epoll_fd, EPOLL_CTL_ADD, fd, &event);
    }
    ++state.accepts_pending;
    state.take_connections();
}

Result<IoChannel*> EventLoop::attach(Socket socket, void* owner) {
    const int fd = static_cast<int>(socket.native());
    auto* channel = new (std::nothrow) IoChannel;
    if (channel == nullptr) return ErrorCode::OutOfMemory;
    channel->fd = fd;
    channel->owner = owner;
    // Bytes that came before the socket joins the set raise an edge at once.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = channel;
    if (::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        const ErrorCode error = errno == ENOMEM || errno == ENOSPC ? ErrorCode::SystemResources : ErrorCode::Unexpected;
        delete channel;
        return error;
    }
    socket.release();  // the channel closes it from now on
    return channel;
}

void EventLoop::receive(IoChannel* channel, std::span<std::uint8_t> into) {
    channel->receive_area = {into.data(), into.size()};
    channel->receive_pending = true;
    if (!channel->may_read) return;  // the next edge tries it
    if (std::optional<IoCompletion> done = try_receive(*channel)) state_->queue.push(channel, std::move(*done));
}

void EventLoop::send(IoChannel* channel, std::span<const ByteSlice> pieces) {
    channel->send_count = 0;
    std::size_t offered = 0;
    for (const ByteSlice& piece : pieces) {
        if (piece.size == 0) continue;
        if (channel->send_count == channel->send_areas.size() || offered == kMostBytesPerSend) break;
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size, kMostBytesPerSend - offered));
        channel->send_areas[channel->send_count++] = {const_cast<std::uint8_t*>(piece.data), size};
        offered += size;
    }
    channel->send_offered = offered;
    channel->send_file = -1;
    channel->send_pending = true;
    if (!channel->may_write) return;  // the next edge tries it
    if (std::optional<IoCompletion> done = try_send(*channel)) state_->queue.push(channel, std::move(*done));
}

void EventLoop::send_file(IoChannel* channel, ByteSlice head, const FileHandle& file, std::uint64_t offset,
                          std::uint64_t size) {
    channel->send_count = head.size > 0 ? 1 : 0;
    channel->send_areas[0] = {const_cast<std::uint8_t*>(head.data), static_cast<std::size_t>(head.size)};
    channel->send_file = static_cast<int>(file.native());
    channel->send_file_offset = static_cast<off_t>(offset);
    channel->send_file_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMostBytesPerFileSend));
    channel->send_pending = true;
    if (!channel->may_write) return;  // the next edge tries it
    if (std::optional<IoCompletion> done = try_send(*channel)) state_->queue.push(channel, std::move(*done));
}

void EventLoop::end_sending(IoChannel* channel) { ::shutdown(channel->fd, SHUT_WR); }

void EventLoop::close(IoChannel* channel) {
    if (channel->closed) return;
    channel->closed = true;
    ::close(channel->fd);  // also leaves the epoll set
    state_->queue.release_later(channel);
}

void EventLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wake_fd, &one, sizeof(one));
}

void EventLoop::poll(std::int32_t timeout_ms, const std::function<void(IoCompletion&)>& deliver) {
    State& state = *state_;
    std::array<epoll_event, 128> events;
    // Completions already known are not kept waiting for new ones.
    const int wait = state.queue.has_work() ? 0 : timeout_ms;
    int count = ::epoll_wait(state.epoll_fd, events.data(), static_cast<int>(events.size()), wait);
    if (count < 0) count = 0;  // interrupted: deliver what is known
    for (int i = 0; i < count; ++i) {
        void* const tag = events[i].data.ptr;
        const std::uint32_t flags = events[i].events;
        if (tag == &state.wake_marker) {
            std::uint64_t value;
            [[maybe_unused]] const ssize_t got = ::read(state.wake_fd, &value, sizeof(value));
            continue;
        }
        if (tag == &state.listener_marker) {
            state.may_accept = true;
            state.take_connections();
            continue;
        }
        IoChannel& channel = *static_cast<IoChannel*>(tag);
        if (channel.closed) continue;
        if (flags & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) channel.peer_ended = true;
        if (flags & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) channel.may_read = true;
        if (flags & (EPOLLOUT | EPOLLERR | EPOLLHUP)) channel.may_write = true;
        if (channel.receive_pending && channel.may_read) {
            if (std::optional<IoCompletion> done = try_receive(channel)) state.queue.push(&channel, std::move(*done));
        }
        if (channel.send_pending && channel.may_write) {
            if (std::optional<IoCompletion> done = try_send(channel)) state.queue.push(&channel, std::move(*done));
        }
    }
    state.queue.deliver(deliver);
}

std::optional<std::size_t> raise_open_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit still has the kernel's own ceiling.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 1 << 20 : limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace sitepack::platform
