#include "server/connection_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/standard_error.h"
#include "http/response_writer.h"
#include "http/server_state.h"

namespace sitepack {
namespace {

constexpr std::size_t kBufferSize = 4096;

const http::HeaderLine kAllowHeader{ByteSlice::of("allow"), ByteSlice::of("GET, HEAD")};

// A receive that failed before any byte of a request arrived: the client
// went away (reset) or never asked anything (the head deadline passed). Both
// end the connection as a normal close would.
bool nothing_was_asked(const http::HttpServerState& http) {
    if (http.in().unread_count() != 0) return false;
    const ErrorCode cause = http.reader_error();
    return cause == ErrorCode::ConnectionTimedOut || cause == ErrorCode::ConnectionResetByPeer;
}

}  // namespace

std::uint32_t accept_retry_delay_ms(std::uint32_t consecutive_failures) {
    const std::uint32_t shift = std::min<std::uint32_t>(consecutive_failures == 0 ? 0 : consecutive_failures - 1, 8);
    return std::min<std::uint32_t>(5u << shift, 1000u);
}

void ServingOptions::log_survived_error_line(ErrorCode code) { log_survived_error(code); }

ConnectionLoop::ConnectionLoop(const platform::Socket& listener, SiteMaps maps, ServingOptions options)
    : listener_(listener), maps_(maps), options_(std::move(options)) {}

void ConnectionLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_requested_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

void ConnectionLoop::wait_unless_stopped(std::uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping(); });
}

Status ConnectionLoop::run() {
    const std::size_t workers = std::max<std::size_t>(options_.worker_count, 1);
    // Every worker owns its two buffers for its whole life: memory does not
    // grow with the number of connections served.
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[workers * 2 * kBufferSize]);
    if (!memory) return ErrorCode::OutOfMemory;

    std::vector<std::thread> threads;
    Status started;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        std::uint8_t* own = memory.get() + i * 2 * kBufferSize;
        const WorkerBuffers buffers{{own, kBufferSize}, {own + kBufferSize, kBufferSize}};
        {
            std::lock_guard lock(mutex_);
            ++workers_running_;
        }
        try {
            threads.emplace_back([this, buffers] { work(buffers); });
        } catch (const std::system_error&) {
            {
                std::lock_guard lock(mutex_);
                --workers_running_;
            }
            started = ErrorCode::SystemResources;
            stop();
            break;
        }
    }

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping(); });
    // Workers blocked in accept are woken by stopping the listener; one that
    // was about to block when the first call came is caught by a later one.
    while (workers_running_ != 0) {
        lock.unlock();
        platform::stop_accepting(listener_);
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return workers_running_ == 0; });
    }
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
    return started;
}

void ConnectionLoop::work(WorkerBuffers buffers) {
    std::uint32_t consecutive_failures = 0;
    while (!stopping()) {
        Result<platform::Socket> accepted = platform::accept_connection(listener_);
        if (!accepted) {
            if (stopping()) break;
            options_.log_survived(accepted.error());
            ++consecutive_failures;
            wait_unless_stopped(accept_retry_delay_ms(consecutive_failures));
            continue;
        }
        consecutive_failures = 0;
        serve_connection(std::move(*accepted), buffers);
    }
    {
        std::lock_guard lock(mutex_);
        --workers_running_;
    }
    changed_.notify_all();
}

void ConnectionLoop::serve_connection(platform::Socket connection, WorkerBuffers buffers) {
    // Answers are written whole and flushed; there is nothing to gain from
    // holding small segments back.
    platform::set_no_delay(connection);

    http::HttpServerState http(connection, buffers.receive, buffers.send);
    http.set_read_timeout(options_.head_timeout_ms);
    http.set_write_timeout(options_.send_timeout_ms);

    // Whether the connection ends after an answer that must reach the client
    // whole (drained before the close) or without one (plain close).
    bool answered_last = false;
    for (;;) {
        Result<http::ParsedRequest> request = http.receive_head();
        if (!request) {
            const ErrorCode error = request.error();
            if (error == ErrorCode::HttpConnectionClosing) break;
            if (error == ErrorCode::ReadFailed && nothing_was_asked(http)) break;
            options_.log_survived(error);
            if (const std::optional<std::uint16_t> status = http::closing_answer_status(error)) {
                answered_last = http::respond_closing(http, *status).ok();
            }
            break;
        }

        const RouteAnswer answer = route(maps_, *request);
        http::HeaderLine header;
        std::span<const http::HeaderLine> headers;
        if (answer.status == 405) {
            headers = {&kAllowHeader, 1};
        } else if (answer.content_type) {
            header = {ByteSlice::of("content-type"), ByteSlice::of(*answer.content_type)};
            headers = {&header, 1};
        }
        http::ResponseOptions options;
        options.status = answer.status;
        options.version = http::Version::Http11;
        options.keep_alive = true;
        options.content_range = answer.content_range;
        options.accepts_ranges = answer.accepts_ranges;
        std::array<ByteSlice, 3> location;
        if (answer.location) {
            location = {answer.location->path, ByteSlice::of("/"), answer.location->query};
            options.location = location;
        }
        options.extra_headers = headers;

        if (Status sent = http::respond(*request, answer.body, options); !sent) {
            options_.log_survived(sent.error());
            if (const std::optional<std::uint16_t> status = http::closing_answer_status(sent.error())) {
                answered_last = http::respond_closing(http, *status).ok();
            }
            break;
        }
        if (!http.keeps_alive()) {
            answered_last = true;
            break;
        }
    }

    if (answered_last) drain_before_close(connection, buffers.receive);
    // The connection closes as it leaves.
}

void ConnectionLoop::drain_before_close(const platform::Socket& connection, std::span<std::uint8_t> scratch) {
    // Closing with unread request bytes would make the system reset the
    // connection and the client could lose the end of the answer: end the
    // sending side, then read and drop what still comes, for a bounded time.
    platform::shutdown_sending(connection);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.close_drain_timeout_ms);
    std::size_t drained = 0;
    while (drained < options_.close_drain_limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const Result<std::size_t> received = platform::receive(connection, scratch, static_cast<std::int32_t>(left));
        if (!received || *received == 0) break;
        drained += *received;
    }
}

ErrorCode serve(platform::Socket listener, SiteMaps maps) {
    ConnectionLoop loop(listener, maps);
    const Status ran = loop.run();
    // The listening socket closes as it leaves.
    return ran ? ErrorCode::Unexpected : ran.error();
}

}  // namespace sitepack
