#pragma once
// What both event-loop backends share: the completions waiting to be
// delivered, the order a poll delivers them in, and the release of closed
// channels. A backend collects completions from its system into the queue
// and starts operations; the queue decides who is served when.
//
// Each poll delivers, in this order:
//   1. the new connections that had arrived, so that a client that has just
//      come waits behind no one;
//   2. at most kMostFirstReceivesPerPoll first receives of connections: a new
//      client's request waits for one batch, not behind a round of every
//      connection already talking, however many trickle bytes;
//   3. at most kMostReadyPerPoll other completions, oldest first: a busy
//      client, whose operations may go on ending at once, cannot hold the
//      loop;
//   4. a Released completion for each closed channel the platform no longer
//      touches, after which the channel is freed.
// Completions that deliveries queue wait for a later poll once the batch is
// full; between polls the loop's owner passes its deadlines.

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

namespace sitepack::platform {

// The part of a channel the queue reads and keeps; each backend's channel
// record derives from it and adds what its system needs.
struct QueuedChannel {
    virtual ~QueuedChannel() = default;
    void* owner = nullptr;
    bool closed = false;
    bool has_received = false;  // a receive of the channel has been delivered
};

class CompletionQueue {
public:
    static constexpr std::size_t kMostFirstReceivesPerPoll = 64;
    static constexpr std::size_t kMostReadyPerPoll = 32;

    CompletionQueue() = default;
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;
    // Frees the channels still waiting for their release.
    ~CompletionQueue();

    void push_accepted(IoCompletion completion);
    void push(QueuedChannel* channel, IoCompletion completion);
    // The channel is closed and the platform no longer touches it: it is
    // released at the end of the next delivery.
    void release_later(QueuedChannel* channel);

    // Whether a delivery has anything to do: a poll that finds something
    // here does not wait for its system.
    bool has_work() const;

    // One poll's delivery, in the order above.
    void deliver(const std::function<void(IoCompletion&)>& deliver);

private:
    using Entries = std::deque<std::pair<QueuedChannel*, IoCompletion>>;
    void deliver_batch(Entries& entries, std::size_t most, const std::function<void(IoCompletion&)>& deliver);

    std::vector<IoCompletion> accepted_;
    std::vector<IoCompletion> accepted_delivering_;
    Entries first_receives_;
    Entries ready_;
    std::vector<QueuedChannel*> releasable_;
    std::vector<QueuedChannel*> released_;
};

}  // namespace sitepack::platform
