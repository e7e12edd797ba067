#pragma once
// The connection loop: a fixed pool of workers shares the listening socket;
// each accepts a connection, answers its requests one after another (keeping
// the connection while the answers keep it alive) and goes back to accepting.
// A failure inside a connection ends only that connection; nothing a client
// does ends serving.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/error_code.h"
#include "base/result.h"
#include "platform/sockets.h"
#include "server/routing.h"

namespace sitepack {

struct ServingOptions {
    // Workers, each serving one connection at a time.
    std::size_t worker_count = 64;
    // A request head must be complete within this time of the connection's
    // start or of the previous answer.
    std::int32_t head_timeout_ms = 10'000;
    // A send that makes no progress for this long ends the connection.
    std::int32_t send_timeout_ms = 30'000;
    // Closing after an answer that announced the close: request bytes still
    // arriving are read and dropped for at most this long and this many bytes,
    // so that the client receives the whole answer rather than a reset.
    std::int32_t close_drain_timeout_ms = 1'000;
    std::size_t close_drain_limit = 64 * 1024;
    // Where "err: " lines for survived failures go.
    std::function<void(ErrorCode)> log_survived = log_survived_error_line;

    static void log_survived_error_line(ErrorCode code);
};

class ConnectionLoop {
public:
    // The listening socket stays with its owner, open until run() returns.
    ConnectionLoop(const platform::Socket& listener, SiteMaps maps, ServingOptions options = {});
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Starts the workers and waits until stop() has been called and every
    // worker has finished its connection. Fails with OutOfMemory or
    // SystemResources when the workers cannot be started. The listener is
    // not closed.
    Status run();

    // Asks run() to end; callable from any thread, before or during run().
    void stop();

private:
    struct WorkerBuffers {
        std::span<std::uint8_t> receive;
        std::span<std::uint8_t> send;
    };

    void work(WorkerBuffers buffers);
    void serve_connection(platform::Socket connection, WorkerBuffers buffers);
    void drain_before_close(const platform::Socket& connection, std::span<std::uint8_t> scratch);
    // Sleeps for up to the given time; returns early when stop() is called.
    void wait_unless_stopped(std::uint32_t milliseconds);
    bool stopping() const { return stop_requested_.load(std::memory_order_acquire); }

    const platform::Socket& listener_;
    SiteMaps maps_;
    ServingOptions options_;

    std::atomic<bool> stop_requested_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t workers_running_ = 0;  // guarded by mutex_
};

// How long a worker waits after its n-th accept failure in a row (n >= 1), so
// that a failure that repeats (no descriptors left, network down) does not
// keep a core busy: 5 ms after the first, doubling up to one second.
std::uint32_t accept_retry_delay_ms(std::uint32_t consecutive_failures);

// Serves the maps on the listening socket with the standard options. Returns
// only on a fatal failure (the workers could not be started), with the
// listening socket closed.
ErrorCode serve(platform::Socket listener, SiteMaps maps);

}  // namespace sitepack
