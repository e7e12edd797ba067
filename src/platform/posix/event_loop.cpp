// The event loop over epoll. Every socket is non-blocking and registered
// edge-triggered once; an operation is tried at once when it starts (its
// completion then waits in the ready list for the next delivery) and again on
// each readiness edge while it is pending.
#include "platform/event_loop.h"
#include "platform/channel_release.h"
#include "platform/posix/socket_errors.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace sitepack::platform {

struct IoChannel {
    int fd = -1;
    void* owner = nullptr;
    bool closed = false;
    // Bytes or the peer's end may be waiting: set by each readiness edge,
    // cleared once a receive has taken all the bytes there were, unless the
    // peer's end (or a failure) has been seen: that stays, and raises no
    // edge again.
    bool maybe_readable = false;
    bool end_seen = false;
    bool receive_pending = false;
    iovec receive_area{};
    bool send_pending = false;
    std::array<iovec, 8> send_areas{};
    std::size_t send_count = 0;
};

struct EventLoop::State {
    int epoll_fd = -1;
    int wake_fd = -1;
    int listener_fd = -1;
    std::size_t accepts_pending = 0;
    // Markers told apart from channels by address in the epoll data.
    char wake_marker = 0;
    char listener_marker = 0;
    // Completions of operations that ended as soon as they were started.
    std::vector<std::pair<IoChannel*, IoCompletion>> ready;
    std::vector<std::pair<IoChannel*, IoCompletion>> delivering;  // the batch being delivered
    // Closed channels; Released and freed at the end of a poll.
    std::vector<IoChannel*> closed;

    ~State() {
        for (IoChannel* channel : closed) delete channel;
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

IoCompletion finished(IoKind kind, void* owner, ssize_t result, ErrorCode (*map)(int)) {
    IoCompletion completion;
    completion.kind = kind;
    completion.owner = owner;
    if (result >= 0) {
        completion.count = static_cast<std::size_t>(result);
    } else {
        completion.error = map(errno);
    }
    return completion;
}

// One try of the pending receive; a completion when it ended.
std::optional<IoCompletion> try_receive(IoChannel& channel) {
    if (channel.receive_area.iov_len == 0) {
        // Waiting for readiness alone takes no call: the edges tell.
        if (!channel.maybe_readable) return std::nullopt;
        channel.receive_pending = false;
        return finished(IoKind::Received, channel.owner, 0, receive_error);
    }
    for (;;) {
        const ssize_t received = ::recv(channel.fd, channel.receive_area.iov_base, channel.receive_area.iov_len, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && would_block(errno)) {
            channel.maybe_readable = channel.end_seen;
            return std::nullopt;
        }
        // Less than asked for: the socket had no more, and what comes later
        // raises a new edge.
        if (received > 0 && static_cast<std::size_t>(received) < channel.receive_area.iov_len) {
            channel.maybe_readable = channel.end_seen;
        }
        channel.receive_pending = false;
        return finished(IoKind::Received, channel.owner, received, receive_error);
    }
}

std::optional<IoCompletion> try_send(IoChannel& channel) {
    for (;;) {
        msghdr message{};
        message.msg_iov = channel.send_areas.data();
        message.msg_iovlen = channel.send_count;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        const ssize_t sent = ::sendmsg(channel.fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && would_block(errno)) return std::nullopt;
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
            completion.error = accept_error(errno);
        }
        return completion;
    }
}

}  // namespace

EventLoop::EventLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLoop::~EventLoop() = default;

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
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
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.ptr = &state.listener_marker;
        ::epoll_ctl(state.epoll_fd, EPOLL_CTL_ADD, fd, &event);
    }
    ++state.accepts_pending;
    if (std::optional<IoCompletion> done = try_accept(fd)) {
        --state.accepts_pending;
        state.ready.emplace_back(nullptr, std::move(*done));
    }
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
    if (std::optional<IoCompletion> done = try_receive(*channel)) state_->ready.emplace_back(channel, std::move(*done));
}

void EventLoop::send(IoChannel* channel, std::span<const ConstBytes> pieces) {
    channel->send_count = 0;
    std::size_t offered = 0;
    for (const ConstBytes& piece : pieces) {
        if (piece.size == 0) continue;
        if (channel->send_count == channel->send_areas.size() || offered == kMostBytesPerSend) break;
        const std::size_t size = std::min(piece.size, kMostBytesPerSend - offered);
        channel->send_areas[channel->send_count++] = {const_cast<std::uint8_t*>(piece.data), size};
        offered += size;
    }
    channel->send_pending = true;
    if (std::optional<IoCompletion> done = try_send(*channel)) state_->ready.emplace_back(channel, std::move(*done));
}

void EventLoop::end_sending(IoChannel* channel) { ::shutdown(channel->fd, SHUT_WR); }

void EventLoop::close(IoChannel* channel) {
    if (channel->closed) return;
    channel->closed = true;
    ::close(channel->fd);  // also leaves the epoll set
    state_->closed.push_back(channel);
}

void EventLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wake_fd, &one, sizeof(one));
}

void EventLoop::poll(std::int32_t timeout_ms, const std::function<void(IoCompletion&)>& deliver) {
    State& state = *state_;
    const auto deliver_ready = [&] {
        // Only what is ready now: completions that the deliveries start
        // themselves wait for the next round, so no connection starves others.
        if (state.ready.empty()) return;
        state.delivering.clear();
        state.delivering.swap(state.ready);
        for (auto& [channel, completion] : state.delivering) {
            if (channel == nullptr || !channel->closed) deliver(completion);
        }
    };

    std::array<epoll_event, 128> events;
    const int wait = state.ready.empty() ? timeout_ms : 0;
    int count = ::epoll_wait(state.epoll_fd, events.data(), static_cast<int>(events.size()), wait);
    if (count < 0) count = 0;  // interrupted: deliver what is ready
    deliver_ready();
    for (int i = 0; i < count; ++i) {
        void* const tag = events[i].data.ptr;
        const std::uint32_t flags = events[i].events;
        if (tag == &state.wake_marker) {
            std::uint64_t value;
            [[maybe_unused]] const ssize_t got = ::read(state.wake_fd, &value, sizeof(value));
            continue;
        }
        if (tag == &state.listener_marker) {
            // Each accept in flight takes one of the connections waiting.
            while (state.accepts_pending > 0) {
                std::optional<IoCompletion> done = try_accept(state.listener_fd);
                if (!done) break;
                --state.accepts_pending;
                deliver(*done);
            }
            continue;
        }
        IoChannel& channel = *static_cast<IoChannel*>(tag);
        if (flags & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) channel.maybe_readable = true;
        if (flags & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) channel.end_seen = true;
        if (!channel.closed && channel.receive_pending && channel.maybe_readable) {
            if (std::optional<IoCompletion> done = try_receive(channel)) deliver(*done);
        }
        if (!channel.closed && channel.send_pending && (flags & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            if (std::optional<IoCompletion> done = try_send(channel)) deliver(*done);
        }
    }

    if (state.closed.empty()) return;
    // Nothing may point at a channel once it is freed.
    std::erase_if(state.ready, [](const auto& entry) { return entry.first != nullptr && entry.first->closed; });
    release_channels(state.closed, deliver);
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
