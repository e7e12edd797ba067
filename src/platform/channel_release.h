#pragma once
// The last step of a poll on either platform: closed channels that nothing
// touches any more are handed back to their owners and freed.

#include <functional>
#include <vector>

#include "platform/event_loop.h"

namespace sitepack::platform {

// Delivers a Released completion for each channel and frees it; the list is
// empty afterwards. Completions of these channels still queued must be
// dropped before: nothing may point at a channel once it is freed.
template <typename Channel>
void release_channels(std::vector<Channel*>& closed, const std::function<void(IoCompletion&)>& deliver) {
    std::vector<Channel*> released;
    released.swap(closed);
    for (Channel* channel : released) {
        IoCompletion completion;
        completion.kind = IoKind::Released;
        completion.owner = channel->owner;
        deliver(completion);
        delete channel;
    }
}

}  // namespace sitepack::platform
