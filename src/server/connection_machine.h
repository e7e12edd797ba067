#pragma once
// One connection as a state machine with no I/O of its own. The engine tells
// it what arrived, what was sent and when its deadline passed; it answers
// with the next thing to do: receive into this space, send these bytes, or
// close. A connection goes
//   reading a head -> (dropping a request body) -> sending the answer
//   -> reading the next head (keep-alive; pipelined bytes first) ...
//   -> (closing gracefully: the sending side ended, late request bytes
//       drained) -> closed.
// Reading a head, dropping a body and closing each have one deadline, not one
// per receive: a client that keeps making a little progress still cannot
// hold the connection for longer. Sending an answer is the exception: its
// deadline moves with every send that made progress.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/byte_slice.h"
#include "base/error_code.h"
#include "base/result.h"
#include "http/body_discard.h"
#include "http/head_scanner.h"
#include "http/request.h"
#include "server/buffer_pool.h"
#include "server/routing.h"

namespace sitepack {

struct ConnectionTimes {
    // A head must be complete within this time of the connection's start or
    // of the previous answer.
    std::uint64_t head_ms = 10'000;
    // A request body being dropped must be complete within this time of its head.
    std::uint64_t body_ms = 10'000;
    // An answer's client must take some of it within this time of the
    // answer's start and of every send that made progress: a slow but steady
    // reader is served to the end, one that takes nothing is let go.
    std::uint64_t answer_idle_ms = 60'000;
    // Closing after an answer that announced the close: request bytes still
    // arriving are read and dropped for at most this long and this many bytes,
    // so that the client receives the whole answer rather than a reset.
    std::uint64_t close_drain_ms = 1'000;
    std::size_t close_drain_limit = 64 * 1024;
};

// Where "err: " lines for failures a connection survives go.
using SurvivedErrorLog = std::function<void(ErrorCode)>;

struct ConnectionStep {
    enum class Kind : std::uint8_t { Receive, Send, Close };
    Kind kind = Kind::Close;
    std::span<std::uint8_t> receive_into;  // Receive: where the bytes go (none: only wait until
                                           // bytes can be received; that receive ends with 0)
    std::array<ByteSlice, 2> send{};       // Send: pieces in order (either may be empty)
    bool end_sending_first = false;        // Receive: end the sending side before it
    std::uint64_t deadline_ms = 0;         // Receive, Send: when the phase is given up
};

enum class ConnectionPhase : std::uint8_t { ReadingHead, DiscardingBody, Answering, Closing, Closed };

// The longest request head accepted, request line and fields together.
inline constexpr std::size_t kLongestHead = 32 * 1024;
static_assert(kLongestRoutedPath >= kLongestHead, "every target a head can hold is routed whole");
static_assert(BufferPool::kLargeBytes >= kLongestHead, "the longest head fits a large buffer");

class ConnectionMachine {
public:
    // The buffers are borrowed from the pool, which outlives the machine: a
    // receive buffer from the first bytes of a request on (a large one once
    // a head outgrows the common size) and a send buffer while it is
    // answered (the answer's head; scratch space while a body is dropped).
    // A connection waiting for a request holds none. They go back when no
    // longer needed, and all of them when the machine is destroyed:
    // after a close, an operation still in flight may write into them until
    // the engine lets the connection go.
    ConnectionMachine(const SiteMaps& maps, const ConnectionTimes& times, const SurvivedErrorLog& log,
                      BufferPool& buffers);
    ConnectionMachine(const ConnectionMachine&) = delete;
    ConnectionMachine& operator=(const ConnectionMachine&) = delete;

    ConnectionStep start(std::uint64_t now_ms);
    // A receive ended: the count received (0: the peer ended its side) or a failure.
    ConnectionStep received(Result<std::size_t> outcome, std::uint64_t now_ms);
    // A send ended: the count the system took (at least 1) or a failure.
    ConnectionStep sent(Result<std::size_t> outcome, std::uint64_t now_ms);
    // The deadline of the last step passed before its operation ended.
    ConnectionStep deadline_passed(std::uint64_t now_ms);

    ConnectionPhase phase() const { return phase_; }
    // Idle between requests: waiting for a head of which nothing has come.
    bool waiting_for_request() const { return phase_ == ConnectionPhase::ReadingHead && unread_count() == 0; }
    // The last head parsed (its slices valid until its answer is sent), and
    // why its body could not be dropped to its end, when it could not: what
    // an observer checks the answer against.
    const http::ParsedRequest& request() const { return request_; }
    std::optional<ErrorCode> body_fault() const;

private:
    ConnectionStep enter_reading_head(std::uint64_t now_ms);
    ConnectionStep continue_reading_head(std::uint64_t now_ms);
    ConnectionStep handle_head(std::uint64_t now_ms);
    ConnectionStep continue_discarding(std::uint64_t now_ms);
    ConnectionStep answer(std::uint64_t now_ms);
    ConnectionStep answer_closing(ErrorCode cause, std::uint16_t status, std::uint64_t now_ms);
    ConnectionStep start_sending(std::size_t head_length, ByteSlice body, std::uint64_t now_ms);
    ConnectionStep next_send() const;
    ConnectionStep after_answer(std::uint64_t now_ms);
    ConnectionStep close();
    ConnectionStep close_logging(ErrorCode cause);
    ConnectionStep receive(std::span<std::uint8_t> into) const;
    bool hold_send_buffer(BufferSize size);
    bool move_unread_into(BufferSize size);
    std::size_t unread_count() const { return end_ - seek_; }
    std::span<std::uint8_t> in() const { return in_.bytes(); }
    std::span<std::uint8_t> out() const { return out_.bytes(); }

    const SiteMaps* maps_;
    const ConnectionTimes* times_;
    const SurvivedErrorLog* log_;
    BufferPool* pool_;
    PooledBuffer in_;  // bytes in()[seek_ .. end_] are received, not yet used
    PooledBuffer out_;
    std::size_t seek_ = 0;
    std::size_t end_ = 0;

    ConnectionPhase phase_ = ConnectionPhase::ReadingHead;
    std::uint64_t deadline_ms_ = 0;

    // Reading a head: the scanner's state over in_[seek_ .. seek_ + scanned_].
    http::ScannerState scanner_ = http::ScannerState::Start;
    std::size_t scanned_ = 0;

    // The request being answered; its slices point into in(), which is not
    // written to until the answer is sent.
    http::ParsedRequest request_;
    RouteAnswer route_;
    bool keep_alive_ = false;
    bool continue_in_answer_ = false;  // "100 Continue" goes out ahead of the answer
    std::optional<http::BodyDiscard> discard_;
    std::size_t body_start_ = 0;                // in(): where the head ends
    bool discard_into_receive_buffer_ = false;  // the last receive went behind the head
    std::size_t interim_left_ = 0;              // bytes of "100 Continue" still to send before the body

    // Sending: out()[head_sent_ .. head_length_], then body_[body_sent_ ..].
    std::size_t head_length_ = 0;
    std::size_t head_sent_ = 0;
    ByteSlice body_;
    std::uint64_t body_sent_ = 0;

    std::size_t drained_ = 0;  // closing: late request bytes dropped
};

}  // namespace sitepack
