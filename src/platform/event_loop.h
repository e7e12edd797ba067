#pragma once
// The operating system's I/O event facility behind one completion-style
// interface. An operation is started on a socket (accept a connection,
// receive into this space, send these gathered pieces) and ends later with
// exactly one completion, delivered by poll() on the loop's own thread. Over
// epoll an operation is a non-blocking call, tried at once and again whenever
// the socket becomes ready; over I/O completion ports it is an overlapped call
// whose completion arrives on the port. Either way no thread ever waits on
// one client.
//
// Which completions a poll delivers first, and how many, is the same on
// every platform (platform/completion_queue.h): new connections, then first
// receives of connections, then other traffic, in bounded batches.
//
// A loop is used by one thread; only wake() may be called from others.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/error_code.h"
#include "base/result.h"
#include "platform/files.h"
#include "platform/sockets.h"

namespace sitepack::platform {

// A connection socket attached to a loop: the platform's record of it and of
// its operations in flight. Opaque above this layer.
struct IoChannel;

enum class IoKind : std::uint8_t {
    Accepted,  // an accept ended: `accepted`
    Received,  // a receive ended: `transferred` (0: the peer ended its side)
    Sent,      // a send ended: `transferred`, the bytes taken (at least 1)
    Released,  // a closed channel is done with its owner's memory
};

struct IoCompletion {
    IoKind kind = IoKind::Accepted;
    void* owner = nullptr;  // given to attach(); null for accepts
    // Received, Sent: the count, or the mapped failure.
    Result<std::size_t> transferred = std::size_t{0};
    // Accepted: the new connection, for the receiver to take, or the mapped failure.
    Result<Socket> accepted = Socket{};
};

class EventLoop {
public:
    // SystemResources (or the mapped failure) when the facility cannot be set up.
    static Result<std::unique_ptr<EventLoop>> create();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Starts one more accept on the listening socket; its completion carries
    // the new connection or the mapped accept failure. An accepted connection
    // sends small segments at once (answers are written whole: there is
    // nothing to gain from holding them back). Where the system can, a
    // connection is accepted once its first bytes have arrived (a client that
    // sends nothing comes a second or so later). Several may be in
    // flight (at most kMostAcceptsInFlight), so that a burst of connections
    // does not wait for each accept to be started anew.
    void accept(const Socket& listener);
    static constexpr std::size_t kMostAcceptsInFlight = 8;

    // Takes a connection socket from accept() into the loop (of any loop:
    // sockets accepted by one may be attached to another). `owner` is handed
    // back with every completion of the channel. On failure the socket is
    // closed.
    Result<IoChannel*> attach(Socket socket, void* owner);

    // One receive into `into`; one operation of each direction at a time.
    // The space must stay valid until the completion (or the release).
    // A receive into no space only waits: it ends with a count of 0 once
    // bytes or the peer's end are there to be received (or with a failure),
    // so that a connection waiting for a request needs no buffer.
    void receive(IoChannel* channel, std::span<std::uint8_t> into);
    // One gathered send of the pieces (at most 8; empty ones are skipped).
    // It may take fewer bytes than offered: the completion's count says how
    // many, and the rest is offered again by a later send.
    void send(IoChannel* channel, std::span<const ByteSlice> pieces);
    // One send of `head` followed by `size` bytes of `file` from `offset`,
    // which the system takes from the file itself, without copying them
    // through this process. Like send(), it may take fewer bytes than
    // offered; the count covers the head first. The file must stay open
    // until the completion (or the release).
    void send_file(IoChannel* channel, ByteSlice head, const FileHandle& file, std::uint64_t offset,
                   std::uint64_t size);
    // Ends the sending side: a FIN follows the bytes already sent.
    void end_sending(IoChannel* channel);
    // Closes the socket. Operations in flight end without completions; a
    // Released completion follows once the platform no longer touches the
    // owner's memory, and nothing of the channel comes after it.
    void close(IoChannel* channel);

    // Delivers the completions that are ready, waiting up to `timeout_ms`
    // (-1: no limit) for the first. Returns early after wake().
    void poll(std::int32_t timeout_ms, const std::function<void(IoCompletion&)>& deliver);

    // Makes a poll() in progress, or the next one, return. Any thread.
    void wake();

    struct State;

private:
    explicit EventLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Raises the process's limit of open descriptors as far as the platform
// allows and returns the limit now in effect; none where the platform has no
// such limit for sockets.
std::optional<std::size_t> raise_open_descriptor_limit();

}  // namespace sitepack::platform
