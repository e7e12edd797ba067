/*
 * Sorts the completions a backend collects into three queues and hands them out each poll in a
 * fixed order, with bounded batches for receives. A channel's receives go to the first-receive
 * queue until one of them is delivered. Channels passed to release_later are freed only after
 * every queued entry of theirs is dropped.
 */
#include "platform/completion_queue.h"

namespace sitepack::platform {

CompletionQueue::~CompletionQueue() {
    for (QueuedChannel* channel : releasable_) delete channel;
}

void CompletionQueue::push_accepted(IoCompletion completion) { accepted_.push_back(std::move(completion)); }

void CompletionQueue::push(QueuedChannel* channel, IoCompletion completion) {
    // has_received is set only at delivery, so several receives queued before the first one is
    // delivered all land in first_receives_.
    const bool first_receive = completion.kind == IoKind::Received && !channel->has_received;
    Entries& entries = first_receive ? first_receives_ : ready_;
    entries.emplace_back(channel, std::move(completion));
}

void CompletionQueue::release_later(QueuedChannel* channel) { releasable_.push_back(channel); }

bool CompletionQueue::has_work() const {
    return !accepted_.empty() || !first_receives_.empty() || !ready_.empty() || !releasable_.empty();
}

void CompletionQueue::deliver_batch(Entries& entries, std::size_t most,
                                    const std::function<void(IoCompletion&)>& deliver) {
    for (std::size_t i = 0; i < most && !entries.empty(); ++i) {
        auto [channel, completion] = std::move(entries.front());
        entries.pop_front();
        // Entries of a closed channel are popped but not delivered, and they still count toward
        // the batch limit.
        if (channel->closed) continue;
        if (completion.kind == IoKind::Received) channel->has_received = true;
        deliver(completion);
    }
}

void CompletionQueue::deliver(const std::function<void(IoCompletion&)>& deliver) {
    // Only the connections that had arrived: accepts started by these
    // deliveries wait for the next poll.
    accepted_delivering_.clear();
    // Swapping into a separate vector lets a delivery push new accepts without touching the vector
    // being iterated.
    accepted_delivering_.swap(accepted_);
    for (IoCompletion& completion : accepted_delivering_) deliver(completion);
    deliver_batch(first_receives_, kMostFirstReceivesPerPoll, deliver);
    deliver_batch(ready_, kMostReadyPerPoll, deliver);

    if (releasable_.empty()) return;
    // Nothing may point at a channel once it is freed.
    for (Entries* entries : {&first_receives_, &ready_}) {
        std::erase_if(*entries, [](const auto& entry) { return entry.first->closed; });
    }
    released_.clear();
    released_.swap(releasable_);
    for (QueuedChannel* channel : released_) {
        IoCompletion completion;
        completion.kind = IoKind::Released;
        completion.owner = channel->owner;
        deliver(completion);
        delete channel;
    }
}

}  // namespace sitepack::platform
