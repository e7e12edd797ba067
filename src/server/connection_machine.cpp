#include "server/connection_machine.h"

#include <algorithm>
#include <cstring>

#include "http/buffer_output.h"
#include "http/head_parser.h"
#include "http/request_framing.h"
#include "http/response_head.h"

namespace sitepack {
namespace {

const http::HeaderLine kAllowHeader{ByteSlice::of("allow"), ByteSlice::of("GET, HEAD")};

// The answer to a head the parser refused.
std::uint16_t refusal_status(ErrorCode fault) {
    if (fault == ErrorCode::UnknownHttpMethod) return 501;
    if (fault == ErrorCode::VersionNotSupported) return 505;
    return 400;
}

}  // namespace

ConnectionMachine::ConnectionMachine(const SiteMaps& maps, const ConnectionTimes& times, const SurvivedErrorLog& log,
                                     BufferPool& buffers)
    : maps_(&maps), times_(&times), log_(&log), pool_(&buffers) {}

ConnectionStep ConnectionMachine::start(std::uint64_t now_ms) { return enter_reading_head(now_ms); }

std::optional<ErrorCode> ConnectionMachine::body_fault() const {
    if (!discard_ || discard_->outcome() != http::BodyDiscard::Outcome::Failed) return std::nullopt;
    return discard_->fault();
}

ConnectionStep ConnectionMachine::receive(std::span<std::uint8_t> into) const {
    ConnectionStep step;
    step.kind = ConnectionStep::Kind::Receive;
    step.receive_into = into;
    step.deadline_ms = deadline_ms_;
    return step;
}

ConnectionStep ConnectionMachine::close() {
    phase_ = ConnectionPhase::Closed;
    return ConnectionStep{};
}

ConnectionStep ConnectionMachine::close_logging(ErrorCode cause) {
    (*log_)(cause);
    return close();
}

// An answer's head is written into a send buffer of at least the size.
bool ConnectionMachine::hold_send_buffer(BufferSize size) {
    if (out_.held() && BufferPool::bytes_of(out_.size()) >= BufferPool::bytes_of(size)) return true;
    out_ = pool_->take(size);
    return out_.held();
}

// The unread bytes go to the front of a receive buffer of the size (the one
// held when it is of that size), so that a head of the longest length fits
// behind them; false when no buffer is left.
bool ConnectionMachine::move_unread_into(BufferSize size) {
    const std::size_t unread = unread_count();
    if (in_.held() && in_.size() == size) {
        if (seek_ > 0 && unread > 0) std::memmove(in().data(), in().data() + seek_, unread);
    } else {
        PooledBuffer other = pool_->take(size);
        if (!other.held()) return false;
        if (unread > 0) std::memcpy(other.bytes().data(), in().data() + seek_, unread);
        in_ = std::move(other);
    }
    seek_ = 0;
    end_ = unread;
    return true;
}

ConnectionStep ConnectionMachine::received(Result<std::size_t> outcome, std::uint64_t now_ms) {
    switch (phase_) {
        case ConnectionPhase::ReadingHead:
            if (!in_.held()) {
                // The wait for a request's first bytes ended: now a buffer
                // is worth holding.
                if (!outcome) return close();
                if (!move_unread_into(BufferSize::Common)) return close_logging(ErrorCode::OutOfMemory);
                return receive(in());
            }
            if (!outcome || *outcome == 0) {
                // Nothing of a request yet: the client went away or never
                // asked, which ends the connection as a normal close would.
                if (unread_count() == 0) return close();
                return close_logging(outcome ? ErrorCode::HttpRequestTruncated : ErrorCode::ReadFailed);
            }
            end_ += *outcome;
            return continue_reading_head(now_ms);
        case ConnectionPhase::DiscardingBody: {
            if (!outcome) {
                keep_alive_ = false;
                return answer(now_ms);
            }
            if (*outcome == 0) {
                if (discard_->end_of_stream() != http::BodyDiscard::Outcome::Done) keep_alive_ = false;
                return answer(now_ms);
            }
            if (discard_into_receive_buffer_) {
                // Behind the unread bytes: what the body leaves is the next
                // request's start, as if it had come with the head.
                end_ += *outcome;
                return continue_discarding(now_ms);
            }
            // Never more than the body's rest was asked for: every byte is the body's.
            const http::BodyDiscard::Step step = discard_->feed(out().first(*outcome));
            if (step.outcome == http::BodyDiscard::Outcome::Failed || step.consumed != *outcome) keep_alive_ = false;
            return continue_discarding(now_ms);
        }
        case ConnectionPhase::Closing:
            if (!outcome || *outcome == 0) return close();
            drained_ += *outcome;
            if (drained_ >= times_->close_drain_limit) return close();
            return receive(in());
        case ConnectionPhase::Answering:
        case ConnectionPhase::Closed: break;
    }
    return close();
}

ConnectionStep ConnectionMachine::sent(Result<std::size_t> outcome, std::uint64_t now_ms) {
    if (!outcome) return close_logging(ErrorCode::WriteFailed);
    switch (phase_) {
        case ConnectionPhase::DiscardingBody:
            // The interim answer, sent before the body is asked for.
            interim_left_ -= std::min(interim_left_, *outcome);
            if (interim_left_ > 0) {
                ConnectionStep step;
                step.kind = ConnectionStep::Kind::Send;
                step.send[0] = {out().data() + http::kContinueInterim.size() - interim_left_, interim_left_};
                step.deadline_ms = deadline_ms_;
                return step;
            }
            return continue_discarding(now_ms);
        case ConnectionPhase::Answering: {
            std::size_t left = *outcome;
            const std::size_t from_head = std::min(left, head_length_ - head_sent_);
            head_sent_ += from_head;
            left -= from_head;
            body_sent_ += std::min<std::uint64_t>(left, body_.size - body_sent_);
            if (head_sent_ == head_length_ && body_sent_ == body_.size) return after_answer(now_ms);
            deadline_ms_ = now_ms + times_->answer_idle_ms;
            return next_send();
        }
        case ConnectionPhase::ReadingHead:
        case ConnectionPhase::Closing:
        case ConnectionPhase::Closed: break;
    }
    return close();
}

ConnectionStep ConnectionMachine::deadline_passed(std::uint64_t) {
    switch (phase_) {
        case ConnectionPhase::ReadingHead:
            // A connection that asked nothing is closed quietly; one stuck in
            // the middle of a head is a failure worth a line.
            if (unread_count() == 0) return close();
            return close_logging(ErrorCode::ReadFailed);
        case ConnectionPhase::DiscardingBody:
            return close_logging(interim_left_ > 0 ? ErrorCode::WriteFailed : ErrorCode::ReadFailed);
        case ConnectionPhase::Answering: return close_logging(ErrorCode::WriteFailed);
        case ConnectionPhase::Closing:
        case ConnectionPhase::Closed: break;
    }
    return close();
}

// ---- reading a head ---------------------------------------------------------

ConnectionStep ConnectionMachine::enter_reading_head(std::uint64_t now_ms) {
    // The answer is out: its send buffer goes back.
    out_.reset();
    phase_ = ConnectionPhase::ReadingHead;
    deadline_ms_ = now_ms + times_->head_ms;
    scanner_ = http::ScannerState::Start;
    scanned_ = 0;
    if (unread_count() == 0) {
        // Waiting for the next request holds no buffer: a receive into no
        // space ends once bytes are there, and only then is one taken.
        in_.reset();
        seek_ = end_ = 0;
        return receive({});
    }
    // Pipelined bytes of the next head go to the front of a common buffer (a
    // large one lent for the last head goes back), unless they need the
    // large one.
    const bool fits_common = unread_count() <= BufferPool::kCommonBytes;
    if (!move_unread_into(fits_common ? BufferSize::Common : BufferSize::Large)) {
        return close_logging(ErrorCode::OutOfMemory);
    }
    return continue_reading_head(now_ms);
}

ConnectionStep ConnectionMachine::continue_reading_head(std::uint64_t now_ms) {
    // The head is read from the front of the receive buffer (seek_ is 0).
    // Only the bytes not scanned yet are looked at, and none beyond the
    // longest head.
    const std::size_t reach = std::min(end_, kLongestHead);
    if (reach > scanned_) scanned_ += http::scanner_feed(scanner_, in().subspan(scanned_, reach - scanned_));
    if (scanner_ == http::ScannerState::Finished) return handle_head(now_ms);
    if (scanned_ == kLongestHead) return answer_closing(ErrorCode::HttpHeadersOversize, 431, now_ms);
    // A head that outgrows the common buffer borrows a large one while it is
    // read and answered.
    if (end_ == in().size() && !move_unread_into(BufferSize::Large)) return close_logging(ErrorCode::OutOfMemory);
    return receive(in().first(std::min(in().size(), kLongestHead)).subspan(end_));
}

ConnectionStep ConnectionMachine::handle_head(std::uint64_t now_ms) {
    const ByteSlice head{in().data() + seek_, scanned_};
    seek_ += scanned_;
    body_start_ = seek_;
    discard_.reset();
    Result<http::ParsedRequest> parsed = http::parse_head(head);
    if (!parsed) return answer_closing(parsed.error(), refusal_status(parsed.error()), now_ms);
    request_ = *parsed;
    if (request_.expectation && !http::expects_continue(request_)) {
        return answer_closing(ErrorCode::HttpExpectationFailed, 417, now_ms);
    }
    // An HTTP/1.0 client does not wait for an interim answer.
    const bool wants_continue = request_.expectation.has_value() && request_.version == http::Version::Http11;
    route_ = route(*maps_, request_);
    keep_alive_ = http::answer_may_keep_alive(request_);
    continue_in_answer_ = false;
    if (!keep_alive_ || !http::method_carries_body(request_.method)) {
        // A body behind a head that closes the connection is left unread
        // (the graceful close drains what comes).
        continue_in_answer_ = wants_continue;
        return answer(now_ms);
    }

    phase_ = ConnectionPhase::DiscardingBody;
    deadline_ms_ = now_ms + times_->body_ms;
    discard_ = http::BodyDiscard::for_request(request_);
    if (!hold_send_buffer(BufferSize::Common)) return close_logging(ErrorCode::OutOfMemory);
    if (!wants_continue) return continue_discarding(now_ms);
    // The client sends its body only once the interim answer has reached it.
    std::memcpy(out().data(), http::kContinueInterim.data(), http::kContinueInterim.size());
    interim_left_ = http::kContinueInterim.size();
    ConnectionStep step;
    step.kind = ConnectionStep::Kind::Send;
    step.send[0] = {out().data(), interim_left_};
    step.deadline_ms = deadline_ms_;
    return step;
}

// ---- dropping a request body ------------------------------------------------

ConnectionStep ConnectionMachine::continue_discarding(std::uint64_t now_ms) {
    // Body bytes that came with the head first.
    const http::BodyDiscard::Step step = discard_->feed(in().subspan(seek_, unread_count()));
    seek_ += step.consumed;
    switch (step.outcome) {
        case http::BodyDiscard::Outcome::Done: return answer(now_ms);
        case http::BodyDiscard::Outcome::Failed: keep_alive_ = false; return answer(now_ms);
        case http::BodyDiscard::Outcome::NeedMore: break;
    }
    if (!keep_alive_) return answer(now_ms);
    // Every unread byte was the body's: the space behind the head is free.
    seek_ = end_ = body_start_;
    const std::uint64_t ahead = discard_->bytes_certainly_ahead();
    const std::size_t room_behind_head = in().size() - end_;
    // Where a chunked body has less certainly ahead than that room (inside a
    // chunk-size line, an extension or the trailers, or near a chunk's end),
    // the room takes as much as comes at once; what follows the body stays
    // there unread, the start of the next request.
    discard_into_receive_buffer_ = !discard_->length_known() && room_behind_head > ahead;
    if (discard_into_receive_buffer_) return receive(in().subspan(end_));
    // The send buffer is free until the answer: the rest of the body lands
    // there, never more than the body's rest, so that the next request's
    // bytes stay in the socket and the head in the receive buffer stays intact.
    return receive(out().first(static_cast<std::size_t>(std::min<std::uint64_t>(ahead, out().size()))));
}

// ---- answering --------------------------------------------------------------

ConnectionStep ConnectionMachine::answer(std::uint64_t now_ms) {
    // The head's fields beside a redirect's location take well under 2 KiB;
    // the location repeats the target, which may be nearly as long as the
    // longest head.
    const bool long_target = request_.target.size > BufferPool::kCommonBytes / 2;
    if (!hold_send_buffer(long_target ? BufferSize::Large : BufferSize::Common)) {
        return close_logging(ErrorCode::OutOfMemory);
    }
    http::BufferOutput out(this->out());
    if (continue_in_answer_) {
        if (Status written = out.write(ByteSlice::of(http::kContinueInterim)); !written) {
            return close_logging(written.error());
        }
    }
    std::array<http::HeaderLine, 4> headers;
    std::size_t header_count = 0;
    if (route_.status == 405) headers[header_count++] = kAllowHeader;
    if (route_.content_type)
        headers[header_count++] = {ByteSlice::of("content-type"), ByteSlice::of(*route_.content_type)};
    if (route_.etag) headers[header_count++] = {ByteSlice::of("etag"), ByteSlice::of(*route_.etag)};
    if (route_.content_encoding) {
        headers[header_count++] = {ByteSlice::of("content-encoding"), ByteSlice::of(*route_.content_encoding)};
    }
    if (route_.varies) headers[header_count++] = {ByteSlice::of("vary"), ByteSlice::of("accept-encoding")};
    http::ResponseOptions options;
    options.status = route_.status;
    options.version = http::Version::Http11;
    options.content_range = route_.content_range;
    options.accepts_ranges = route_.accepts_ranges;
    std::array<ByteSlice, 4> location;
    if (route_.location) {
        location = {route_.location->prefix, route_.location->path, ByteSlice::of("/"), route_.location->query};
        options.location = location;
    }
    options.extra_headers = std::span(headers).first(header_count);
    if (Status written = http::write_response_head(out, request_.version, route_.body.size, options, keep_alive_);
        !written) {
        return close_logging(written.error());
    }
    const ByteSlice body = request_.method == http::Method::Head ? ByteSlice{} : route_.body;
    return start_sending(out.size(), body, now_ms);
}

ConnectionStep ConnectionMachine::answer_closing(ErrorCode cause, std::uint16_t status, std::uint64_t now_ms) {
    (*log_)(cause);
    keep_alive_ = false;
    if (!hold_send_buffer(BufferSize::Common)) return close_logging(ErrorCode::OutOfMemory);
    http::BufferOutput out(this->out());
    if (Status written = http::write_closing_head(out, status); !written) return close();
    return start_sending(out.size(), {}, now_ms);
}

ConnectionStep ConnectionMachine::start_sending(std::size_t head_length, ByteSlice body, std::uint64_t now_ms) {
    phase_ = ConnectionPhase::Answering;
    head_length_ = head_length;
    head_sent_ = 0;
    body_ = body;
    body_sent_ = 0;
    deadline_ms_ = now_ms + times_->answer_idle_ms;
    return next_send();
}

ConnectionStep ConnectionMachine::next_send() const {
    ConnectionStep step;
    step.kind = ConnectionStep::Kind::Send;
    step.send[0] = {out().data() + head_sent_, head_length_ - head_sent_};
    step.send[1] = {body_.data + body_sent_, body_.size - body_sent_};
    step.deadline_ms = deadline_ms_;
    return step;
}

ConnectionStep ConnectionMachine::after_answer(std::uint64_t now_ms) {
    if (keep_alive_) return enter_reading_head(now_ms);
    // Closing with unread request bytes would make the system reset the
    // connection and the client could lose the end of the answer: end the
    // sending side, then drop what still comes, for a bounded time.
    phase_ = ConnectionPhase::Closing;
    deadline_ms_ = now_ms + times_->close_drain_ms;
    drained_ = 0;
    // Late bytes are dropped in a common buffer.
    out_.reset();
    seek_ = end_ = 0;
    if (!move_unread_into(BufferSize::Common)) return close();
    ConnectionStep step = receive(in());
    step.end_sending_first = true;
    return step;
}

}  // namespace sitepack
