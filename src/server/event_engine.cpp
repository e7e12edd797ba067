#include "server/event_engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/event_loop.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "server/timer_wheel.h"

namespace sitepack {
namespace {

// Descriptors the process keeps for itself: standard streams, the listener,
// the loops' own.
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::size_t kMostExpiriesPerRound = 64;
// After a burst the memory goes back to the system once this many
// connections fewer are open than at the busiest moment since the last time.
// Steady traffic, whose connections come and go in step, never reaches it;
// buffers the pool frees under steady traffic are taken again at once, so
// they alone never ask for it: giving pages back costs a walk of the heap
// and the faults of taking them again.
constexpr std::size_t kConnectionsGoneBeforeReturn = 1024;

std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A link of an intrusive list whose head is a link of its own (a ring).
struct ListLink {
    ListLink* previous = this;
    ListLink* next = this;
    void* owner = nullptr;  // what the link is embedded in; none for a list's head

    bool linked() const { return next != this; }
    void unlink() {
        previous->next = next;
        next->previous = previous;
        previous = next = this;
    }
    void push_back(ListLink& link) {
        link.previous = previous;
        link.next = this;
        previous->next = &link;
        previous = &link;
    }
};

// One connection: its state machine, its deadline and its place in the lists
// of its loop, in one allocation. Its buffers are lent by the loop's pool.
struct Connection {
    Connection(const SiteMaps& maps, const ConnectionTimes& times, const SurvivedErrorLog& log, BufferPool& buffers)
        : machine(maps, times, log, buffers) {}

    ConnectionMachine machine;
    platform::IoChannel* channel = nullptr;
    TimerEntry deadline;
    ListLink waiting;  // in the loop's list of connections waiting for a request
    ListLink open;     // in the loop's list of open connections
    bool closed = false;

    static Connection& of(const ListLink* link) { return *static_cast<Connection*>(link->owner); }
};

// A connection waiting for a request costs this and the platform's small
// record of its socket: never a thread, never a buffer.
static_assert(sizeof(Connection) <= 1024);

}  // namespace

class EventEngine::Loop {
public:
    Loop(EventEngine& engine, std::unique_ptr<platform::EventLoop> io, std::size_t capacity)
        : engine_(engine), io_(std::move(io)), timers_(now_ms()), capacity_(capacity) {
        accept_retry_.owner = nullptr;
    }

    ~Loop() {
        // The platform first waits for the operations it still has in flight:
        // they may write into the connections' buffers until they end.
        io_.reset();
        // Connections still here were never released by the platform.
        while (open_.linked()) {
            Connection& connection = Connection::of(open_.next);
            connection.open.unlink();
            delete &connection;
        }
    }

    void run();

    void wake() { io_->wake(); }

private:
    void deliver(platform::IoCompletion& completion);
    void on_accepted(platform::IoCompletion& completion);
    void adopt(platform::Socket socket);
    void perform(Connection& connection, const ConnectionStep& step);
    // Sends the head and body pieces; a large body the engine's file holds
    // goes from the file.
    void send(Connection& connection, const std::array<ByteSlice, 2>& pieces);
    void close_connection(Connection& connection);
    bool close_longest_waiting();
    void expire_deadlines();
    void close_all();
    void return_memory_after_burst();
    void begin_draining();

    EventEngine& engine_;
    // Before the platform's loop: operations in flight may write into the
    // buffers until the loop is gone.
    BufferPool buffers_;
    std::unique_ptr<platform::EventLoop> io_;
    TimerWheel timers_;
    std::size_t capacity_;
    std::size_t live_ = 0;       // connections not yet released
    std::size_t most_live_ = 0;  // the most at once since memory last went back
    ListLink waiting_;           // oldest first
    ListLink open_;
    TimerEntry accept_retry_;
    std::uint32_t accept_failures_ = 0;
    std::size_t accepts_paused_ = 0;  // accepts to start again when the pause ends
    bool expiries_left_ = false;      // deadlines passed that wait for the next round
    bool draining_ = false;           // no new connections; idle ones close
    std::uint64_t drain_deadline_ms_ = 0;
};

void EventEngine::Loop::run() {
    const std::function<void(platform::IoCompletion&)> deliver_one = [this](platform::IoCompletion& c) { deliver(c); };
    if (!engine_.draining()) {
        for (std::size_t i = 0; i < platform::EventLoop::kMostAcceptsInFlight; ++i) io_->accept(engine_.listener_);
    }
    while (!engine_.stopping()) {
        if (engine_.draining()) {
            if (!draining_) begin_draining();
            if (live_ == 0 || now_ms() >= drain_deadline_ms_) break;
        }
        const std::int32_t timeout = expiries_left_ ? 0
                                     : timers_.armed_count() > 0 || draining_
                                         ? static_cast<std::int32_t>(TimerWheel::kTickMs)
                                         : -1;
        io_->poll(timeout, deliver_one);
        expire_deadlines();
        return_memory_after_burst();
    }
    close_all();
    // The platform releases closed connections once their operations have
    // ended; give it a bounded while.
    for (int round = 0; round < 200 && live_ > 0; ++round) io_->poll(10, deliver_one);
}

void EventEngine::Loop::close_all() {
    for (ListLink* link = open_.next; link != &open_; link = link->next) {
        Connection& connection = Connection::of(link);
        if (!connection.closed) close_connection(connection);
    }
}

void EventEngine::Loop::begin_draining() {
    draining_ = true;
    drain_deadline_ms_ = now_ms() + engine_.options_.drain_ms;
    engine_.stop_listening_once();
    timers_.disarm(accept_retry_);
    accepts_paused_ = 0;
    // Connections between requests close now; those in the middle of a
    // request are answered first (see perform).
    for (ListLink* link = waiting_.next; link != &waiting_;) {
        ListLink* const next = link->next;
        Connection& connection = Connection::of(link);
        if (connection.machine.waiting_for_request()) close_connection(connection);
        link = next;
    }
}

void EventEngine::Loop::deliver(platform::IoCompletion& completion) {
    if (completion.kind == platform::IoKind::Accepted) {
        on_accepted(completion);
        return;
    }
    Connection& connection = *static_cast<Connection*>(completion.owner);
    switch (completion.kind) {
        case platform::IoKind::Received:
            if (!connection.closed) perform(connection, connection.machine.received(completion.transferred, now_ms()));
            return;
        case platform::IoKind::Sent:
            if (!connection.closed) perform(connection, connection.machine.sent(completion.transferred, now_ms()));
            return;
        case platform::IoKind::Released:
            connection.open.unlink();
            delete &connection;
            --live_;
            return;
        case platform::IoKind::Accepted: return;
    }
}

void EventEngine::Loop::on_accepted(platform::IoCompletion& completion) {
    if (engine_.draining()) {
        // The listener is stopping or stopped: its failures say nothing, and
        // no accept starts again. A connection taken just before is served.
        if (completion.accepted) adopt(std::move(*completion.accepted));
        return;
    }
    if (completion.accepted) {
        accept_failures_ = 0;
        adopt(std::move(*completion.accepted));
        io_->accept(engine_.listener_);
        return;
    }
    const ErrorCode error = completion.accepted.error();
    engine_.options_.log_survived(error);
    if (!accept_failure_pauses(error)) {
        // One client's failure ends only that attempt.
        io_->accept(engine_.listener_);
        return;
    }
    // Out of descriptors or memory: make room where it costs least and try
    // again after a pause; connections already open go on meanwhile.
    close_longest_waiting();
    ++accept_failures_;
    ++accepts_paused_;
    timers_.arm(accept_retry_, now_ms() + accept_retry_delay_ms(accept_failures_));
}

void EventEngine::Loop::adopt(platform::Socket socket) {
    if (engine_.stopping()) return;  // the socket closes as it leaves
    // An answer is given up when its client takes nothing for a while: the
    // client's progress must show as send completions.
    platform::keep_unsent_bytes_low(socket);
    // At the limit, the connection that has waited longest for a request
    // makes room; when every connection is busy answering, the new one waits
    // no more than they do: it is closed.
    if (live_ >= capacity_ && !close_longest_waiting()) return;
    auto* connection =
        new (std::nothrow) Connection(engine_.maps_, engine_.options_.times, engine_.options_.log_survived, buffers_);
    if (connection == nullptr) {
        engine_.options_.log_survived(ErrorCode::OutOfMemory);
        return;
    }
    Result<platform::IoChannel*> channel = io_->attach(std::move(socket), connection);
    if (!channel) {
        delete connection;
        engine_.options_.log_survived(channel.error());
        return;
    }
    connection->channel = *channel;
    connection->deadline.owner = connection;
    connection->waiting.owner = connection;
    connection->open.owner = connection;
    open_.push_back(connection->open);
    ++live_;
    most_live_ = std::max(most_live_, live_);
    perform(*connection, connection->machine.start(now_ms()));
}

void EventEngine::Loop::perform(Connection& connection, const ConnectionStep& step) {
    if (draining_ && step.kind == ConnectionStep::Kind::Receive && connection.machine.waiting_for_request()) {
        close_connection(connection);
        return;
    }
    switch (step.kind) {
        case ConnectionStep::Kind::Receive:
            if (step.end_sending_first) io_->end_sending(connection.channel);
            timers_.arm(connection.deadline, step.deadline_ms);
            io_->receive(connection.channel, step.receive_into);
            break;
        case ConnectionStep::Kind::Send:
            timers_.arm(connection.deadline, step.deadline_ms);
            send(connection, step.send);
            break;
        case ConnectionStep::Kind::Close: close_connection(connection); return;
    }
    // Connections waiting for a request, oldest first: the first to go when
    // room is needed.
    const bool waiting = connection.machine.phase() == ConnectionPhase::ReadingHead;
    if (waiting && !connection.waiting.linked()) {
        waiting_.push_back(connection.waiting);
    } else if (!waiting && connection.waiting.linked()) {
        connection.waiting.unlink();
    }
}

void EventEngine::Loop::send(Connection& connection, const std::array<ByteSlice, 2>& pieces) {
    const BodyFile& from = engine_.options_.body_file;
    const ByteSlice body = pieces[1];
    const auto start = reinterpret_cast<std::uintptr_t>(from.loaded.data);
    const auto at = reinterpret_cast<std::uintptr_t>(body.data);
    const bool in_file = from.file != nullptr && body.size >= kSmallestBodySentFromFile && at >= start &&
                         at - start <= from.loaded.size && body.size <= from.loaded.size - (at - start);
    if (!in_file) {
        io_->send(connection.channel, pieces);
        return;
    }
    io_->send_file(connection.channel, pieces[0], *from.file, from.file_offset + (at - start), body.size);
}

void EventEngine::Loop::close_connection(Connection& connection) {
    connection.closed = true;
    timers_.disarm(connection.deadline);
    if (connection.waiting.linked()) connection.waiting.unlink();
    io_->close(connection.channel);
}

bool EventEngine::Loop::close_longest_waiting() {
    if (!waiting_.linked()) return false;
    close_connection(Connection::of(waiting_.next));
    return true;
}

void EventEngine::Loop::expire_deadlines() {
    const std::uint64_t now = now_ms();
    // Many connections opened together reach their deadlines together: they
    // are closed a batch per round, with other clients' completions between.
    expiries_left_ = false;
    for (std::size_t handled = 0;; ++handled) {
        if (handled == kMostExpiriesPerRound) {
            expiries_left_ = true;
            break;
        }
        TimerEntry* entry = timers_.take_expired(now);
        if (entry == nullptr) break;
        if (entry == &accept_retry_) {
            for (; accepts_paused_ > 0; --accepts_paused_) io_->accept(engine_.listener_);
            continue;
        }
        Connection& connection = *static_cast<Connection*>(entry->owner);
        perform(connection, connection.machine.deadline_passed(now));
    }
}

void EventEngine::Loop::return_memory_after_burst() {
    if (most_live_ < live_ + kConnectionsGoneBeforeReturn) return;
    platform::return_free_memory();
    most_live_ = live_;
}

// ---- the engine -------------------------------------------------------------

std::size_t default_connection_limit() {
    const std::optional<std::size_t> descriptors = platform::raise_open_descriptor_limit();
    if (!descriptors) return kMostConnections;
    if (*descriptors <= kReservedDescriptors * 2) return std::max<std::size_t>(*descriptors / 2, 1);
    return std::min(*descriptors - kReservedDescriptors, kMostConnections);
}

bool accept_failure_pauses(ErrorCode error) {
    switch (error) {
        case ErrorCode::AcceptResourcesExhausted:
        case ErrorCode::OutOfMemory:
        // The listener itself is unusable: trying again at once would only
        // spin.
        case ErrorCode::SocketNotListening:
        case ErrorCode::FileDescriptorNotASocket:
        case ErrorCode::OperationNotSupported:
        case ErrorCode::NetworkSubsystemFailed: return true;
        default: return false;
    }
}

std::uint32_t accept_retry_delay_ms(std::uint32_t consecutive_failures) {
    const std::uint32_t shift = std::min<std::uint32_t>(consecutive_failures == 0 ? 0 : consecutive_failures - 1, 8);
    return std::min<std::uint32_t>(5u << shift, 1000u);
}

EventEngine::EventEngine(platform::Socket& listener, SiteMaps maps, EngineOptions options)
    : listener_(listener),
      maps_(maps),
      options_(std::move(options)),
      connection_limit_(options_.connection_limit != 0 ? options_.connection_limit : default_connection_limit()) {}

EventEngine::~EventEngine() = default;

void EventEngine::stop() {
    stopping_.store(true, std::memory_order_release);
    std::lock_guard lock(loops_mutex_);
    for (const std::unique_ptr<Loop>& loop : loops_) loop->wake();
}

void EventEngine::drain() {
    draining_.store(true, std::memory_order_release);
    std::lock_guard lock(loops_mutex_);
    for (const std::unique_ptr<Loop>& loop : loops_) loop->wake();
}

void EventEngine::stop_listening_once() {
    if (!listener_stopped_.exchange(true, std::memory_order_acq_rel)) platform::stop_listening(listener_);
}

Status EventEngine::run() {
    std::size_t count = options_.loop_count;
    if (count == 0) count = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
    const std::size_t capacity = std::max<std::size_t>(connection_limit_ / count, 1);
    std::vector<std::unique_ptr<Loop>> loops;
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_ptr<platform::EventLoop> io = TRY(platform::EventLoop::create());
        auto loop = std::unique_ptr<Loop>(new (std::nothrow) Loop(*this, std::move(io), capacity));
        if (!loop) return ErrorCode::OutOfMemory;
        loops.push_back(std::move(loop));
    }
    {
        std::lock_guard lock(loops_mutex_);
        loops_ = std::move(loops);
    }
    if (stopping()) stop();  // a stop that came while the loops were made

    std::vector<std::thread> threads;
    Status started;
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        try {
            threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
        } catch (const std::system_error&) {
            started = ErrorCode::SystemResources;
            stop();
            break;
        }
    }
    loops_[0]->run();
    for (std::thread& thread : threads) thread.join();
    std::lock_guard lock(loops_mutex_);
    loops_.clear();
    return started;
}

Status serve(platform::Socket listener, SiteMaps maps, BodyFile body_file) {
    EngineOptions options;
    options.body_file = body_file;
    // The watcher keeps its share of the engine for the life of the process:
    // a request may come at any time, even while run() returns.
    const auto engine = std::make_shared<EventEngine>(listener, maps, std::move(options));
    TRY(platform::watch_stop_requests([engine] { engine->drain(); }));
    // The listening socket closes as it leaves.
    return engine->run();
}

}  // namespace sitepack
