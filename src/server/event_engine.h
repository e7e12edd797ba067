#pragma once
// The serving engine: one event loop per core, each a thread that accepts
// connections for itself and owns them, their deadlines and its share of the
// connection limit. A loop with less to do takes new connections sooner, and
// no connection is handed from one thread to another. A connection
// is a small state machine driven by completions; a client that waits costs
// its connection's memory, never a thread, and no client can hold up another.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error_code.h"
#include "base/result.h"
#include "bundle/path_map.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/standard_error.h"
#include "server/connection_machine.h"
#include "server/routing.h"

namespace sitepack {

// The file the site's bytes were loaded from, and where: an answer's body
// of at least kSmallestBodySentFromFile bytes that lies in `loaded` is sent
// from the file by the system instead of being copied through the process.
struct BodyFile {
    const platform::FileHandle* file = nullptr;  // open until run() returns; none: every body from memory
    ByteSlice loaded;
    std::uint64_t file_offset = 0;  // of loaded.data
};
// Measured on loopback, server time per answer: from memory is cheaper up to
// 256 KiB, from the file from 512 KiB on (0.8x at 512 KiB, 0.6x at 1 MiB).
inline constexpr std::uint64_t kSmallestBodySentFromFile = 512 * 1024;

struct EngineOptions {
    std::size_t loop_count = 0;        // 0: one per core
    std::size_t connection_limit = 0;  // 0: as many as the descriptor limit allows
    ConnectionTimes times;
    SurvivedErrorLog log_survived = log_survived_error;
    // After drain(): how long answers in flight may take to finish.
    std::uint64_t drain_ms = 10'000;
    BodyFile body_file;
};

class EventEngine {
public:
    // The listening socket stays with its owner, open until run() returns or
    // drain() stops it.
    EventEngine(platform::Socket& listener, SiteMaps maps, EngineOptions options = {});
    ~EventEngine();
    EventEngine(const EventEngine&) = delete;
    EventEngine& operator=(const EventEngine&) = delete;

    // Serves until stop() has been called and every connection is closed.
    // Fails with SystemResources or OutOfMemory when the loops cannot be set
    // up. The listener is not closed.
    Status run();

    // Asks run() to end; callable from any thread, before or during run().
    void stop();

    // Asks run() to end gracefully; callable from any thread. The listener
    // stops at once (new connections are refused), connections waiting for a
    // request close, answers in flight go on for at most drain_ms; run()
    // returns once every connection has closed.
    void drain();

    // The most connections open at once; when it is reached, the connection
    // that has waited longest for a request is closed to make room.
    std::size_t connection_limit() const { return connection_limit_; }

    class Loop;

private:
    friend class Loop;
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    bool draining() const { return draining_.load(std::memory_order_acquire); }
    // The first loop to see the drain stops the listener for all.
    void stop_listening_once();

    platform::Socket& listener_;
    SiteMaps maps_;
    EngineOptions options_;
    std::size_t connection_limit_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> listener_stopped_{false};
    std::mutex loops_mutex_;  // stop() against run() setting up and ending the loops
    std::vector<std::unique_ptr<Loop>> loops_;
};

// The limit used when none is given: the descriptor limit (raised as far as
// the platform allows) less a reserve for the process's own, at most
// kMostConnections.
std::size_t default_connection_limit();
inline constexpr std::size_t kMostConnections = 32768;

// Whether an accept failure is one of the system's (descriptors, memory, the
// listener itself) rather than one client's; only those pause accepting.
bool accept_failure_pauses(ErrorCode error);

// How long accepting pauses after the n-th such failure in a row (n >= 1):
// 5 ms after the first, doubling up to one second.
std::uint32_t accept_retry_delay_ms(std::uint32_t consecutive_failures);

// Serves the maps on the listening socket with the standard options until a
// request to stop has let the answers in flight finish (success), or a fatal
// failure (the loops could not be set up, nothing can watch for requests to
// stop). The listening socket is closed when it returns.
Status serve(platform::Socket listener, SiteMaps maps, BodyFile body_file = {});

}  // namespace sitepack
