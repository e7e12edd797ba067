/*
 * Handles what follows a parsed request head: the answer to an expectation, whether the connection
 * may serve another request, and reading past a request body nobody uses. BodyReader keeps its
 * progress only in the server state, as a reader state plus a count. The count is the bytes left
 * of a content length or a position in the chunk syntax, so each discard resumes where the last
 * one stopped. decide_keep_alive sets a reader up and drops the whole body before the next head
 * may be read; a chunked body ends with a trailer section that is scanned like a head.
 */
#include "http/request_body.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "base/number_parse.h"
#include "http/head_parser.h"
#include "http/head_scanner.h"
#include "http/response_head.h"

namespace sitepack::http {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Values of 16 or more become -1, and the caller treats any negative result as a non-digit.
int hex_digit_value(std::uint8_t b) {
    const int digit = digit_value(static_cast<char>(b));
    return digit < 16 ? digit : -1;
}

// Drops up to `count` bytes: the buffered ones first, then one receive that
// throws the rest away. Returns the count dropped.
Result<std::uint64_t> drop_up_to(SocketReader& in, std::uint64_t count) {
    const std::size_t buffered = in.unread_count();
    if (buffered >= count) {
        in.consume(static_cast<std::size_t>(count));
        return count;
    }
    in.drop_unread();
    // Only this receive can fail, and only when buffered is below count; the buffered bytes are
    // already gone by then.
    return buffered + TRY(in.drop_from_socket(count - buffered));
}

}  // namespace

Status answer_expectation(ParsedRequest& request, SocketWriter& out) {
    if (!request.expectation) return {};
    // Any other expectation, compared ignoring ASCII case, fails the request.
    if (!expects_continue(request)) return ErrorCode::HttpExpectationFailed;
    // Cleared once met, so a second call writes nothing.
    request.expectation.reset();
    // An HTTP/1.0 client gets no interim response.
    if (request.version == Version::Http10) return {};
    return out.write(ByteSlice::of(kContinueInterim));
}

bool expects_continue(const ParsedRequest& request) {
    return request.expectation && equals_ignoring_ascii_case(request.expectation->view(), "100-continue");
}

bool answer_may_keep_alive(const ParsedRequest& request, bool server_permits) {
    return server_permits && request.keep_alive && !has_ambiguous_framing(request);
}

bool has_ambiguous_framing(const ParsedRequest& request) {
    if (request.has_transfer_encoding && request.content_length) return true;
    if (request.has_transfer_encoding && !request.transfer_encoding_ends_chunked) return true;
    // A GET with content-length 0 is not ambiguous; a GET with content-length 5, or with any
    // transfer-encoding line, is.
    if (!method_carries_body(request.method)) {
        return request.has_transfer_encoding || request.content_length.value_or(0) > 0;
    }
    return false;
}

Result<bool> decide_keep_alive(ParsedRequest& request, bool server_permits,
                               std::optional<TransferCoding> response_coding) {
    HttpServerState& state = *request.server;
    // Only from HeadReceived does this function change the reader state, flush or read the body;
    // otherwise it only answers.
    const bool head_received = state.reader_state() == ReaderState::HeadReceived;
    const auto close = [&]() -> Result<bool> {
        if (head_received) state.set_reader_state(ReaderState::Closing);
        return false;
    };
    // An absent response coding does not compare equal to None.
    if (response_coding == TransferCoding::None) return close();
    // A body whose length cannot be trusted is never read as a next request.
    if (head_received && has_ambiguous_framing(request)) return close();
    if (!server_permits || !request.keep_alive) return close();
    if (!head_received) return true;
    if (!method_carries_body(request.method)) {
        state.set_reader_state(ReaderState::Ready);
        return true;
    }
    // A client waiting for the interim response sends its body only after it.
    if (!state.out().buffered().empty()) {
        TRY(state.out().flush());
    }
    // The body is read and dropped so that the next head starts after it. A failure here, a
    // malformed chunk included, ends in closing rather than in an error.
    BodyReader body = BodyReader::set_up(state, request.transfer_coding, request.content_length);
    if (Status consumed = body.discard_all(); !consumed) {
        state.set_reader_state(ReaderState::Closing);
        return false;
    }
    return true;
}

void ChunkLineParser::feed(std::uint8_t byte) {
    switch (state) {
        case State::Size: {
            const int digit = hex_digit_value(byte);
            if (digit >= 0) {
                // No chunk length may come near the 64-bit range: the position
                // in the chunk syntax is length + 2.
                if (length > (kNoLimit - 2 - static_cast<std::uint64_t>(digit)) / 16) {
                    // Example: after fifteen f digits the length is 2^60 - 1, which is above (2^64
                    // - 1 - 2 - 15) / 16 = 2^60 - 2, so a sixteenth f is refused.
                    state = State::Invalid;
                } else {
                    length = length * 16 + static_cast<std::uint64_t>(digit);
                    has_digit = true;
                }
            } else if (!has_digit) {
                // A size line must start with a hex digit; leading zeros add nothing to the
                // length.
                state = State::Invalid;
            } else if (byte == '\r') {
                state = State::AfterCr;
            } else if (byte == ';') {
                state = State::Extension;
            } else if (byte == ' ' || byte == '\t') {
                state = State::BeforeExtension;
            } else {
                state = State::Invalid;
            }
            return;
        }
        // Whitespace after the size must lead to ';', so a CR or LF here makes the line invalid.
        case State::BeforeExtension:
            if (byte == ';') {
                state = State::Extension;
            } else if (byte != ' ' && byte != '\t') {
                state = State::Invalid;
            }
            return;
        // Extension bytes are not checked; only CR ends them, and a bare LF is refused.
        case State::Extension:
            if (byte == '\r') state = State::AfterCr;
            if (byte == '\n') state = State::Invalid;
            return;
        // After CR only LF is accepted. Data and Invalid ignore further bytes, so callers stop
        // feeding at either one.
        case State::AfterCr: state = byte == '\n' ? State::Data : State::Invalid; return;
        case State::Data:
        case State::Invalid: return;
    }
}

BodyReader BodyReader::set_up(HttpServerState& state, TransferCoding coding, std::optional<std::uint64_t> length) {
    switch (coding) {
        case TransferCoding::Chunked:
            // Position 0 in the chunk syntax: a size line comes next.
            state.set_reader_state(ReaderState::ChunkState, 0);
            return BodyReader(state, Framing::Chunked);
        case TransferCoding::None:
            // No content length reads as an empty body.
            state.set_reader_state(ReaderState::RemainingContentLength, length.value_or(0));
            return BodyReader(state, Framing::ContentLength);
    }
    return BodyReader(state, Framing::ContentLength);
}

Result<std::uint64_t> BodyReader::discard(std::uint64_t limit) {
    switch (framing_) {
        case Framing::ContentLength: return discard_content_length(limit);
        case Framing::Chunked: return discard_chunked(limit);
    }
    return ErrorCode::Unexpected;
}

Status BodyReader::discard_all() {
    for (;;) {
        // EndOfStream means the body has ended and counts as success; any other error stops the
        // loop.
        const Result<std::uint64_t> dropped = discard(kNoLimit);
        if (dropped) continue;
        if (dropped.error() == ErrorCode::EndOfStream) return {};
        return dropped.error();
    }
}

Result<std::uint64_t> BodyReader::discard_content_length(std::uint64_t limit) {
    // Ready: an earlier call finished the body.
    if (state_.reader_state() == ReaderState::Ready) return ErrorCode::EndOfStream;
    const std::uint64_t remaining = state_.reader_payload();
    if (remaining == 0) {
        state_.set_reader_state(ReaderState::Ready);
        return ErrorCode::EndOfStream;
    }
    const std::uint64_t wanted = std::min(limit, remaining);
    // Counted before the drop, which empties the buffer before a receive that may fail. On that
    // failure, min gives buffered, because the drop fails only when buffered is below wanted.
    const std::size_t buffered = state_.in().unread_count();
    const Result<std::uint64_t> dropped = drop_up_to(state_.in(), wanted);
    if (!dropped) {
        // A peer that closes inside the body ends it; the state says so.
        state_.set_reader_state(ReaderState::RemainingContentLength, remaining - std::min<std::uint64_t>(buffered, wanted));
        return dropped.error();
    }
    state_.set_reader_state(ReaderState::RemainingContentLength, remaining - *dropped);
    return *dropped;
}

// Stores the specific fault in the server state and returns ReadFailed.
ErrorCode BodyReader::chunk_fault(ErrorCode fault) {
    state_.set_body_error(fault);
    return ErrorCode::ReadFailed;
}

// The peer closing before count bytes are unread is a truncated chunk.
Status BodyReader::ensure_unread(std::size_t count) {
    SocketReader& in = state_.in();
    while (in.unread_count() < count) {
        const Status filled = in.fill();
        if (filled) continue;
        if (filled.error() == ErrorCode::EndOfStream) return chunk_fault(ErrorCode::HttpChunkTruncated);
        return filled.error();
    }
    return {};
}

Status BodyReader::read_trailers() {
    SocketReader& in = state_.in();
    TRY(ensure_unread(2));
    // An empty trailer section is only CR LF.
    if (in.unread()[0] == '\r' && in.unread()[1] == '\n') {
        in.consume(2);
        state_.set_trailers({});
        return {};
    }
    // The section may take the whole buffer; the last chunk's line has ended,
    // so scanning starts as after CR LF, from the section's first byte.
    in.move_unread_to_front();
    ScannerState scanner = ScannerState::AfterCrLf;
    // Bytes already fed to the scanner, so after a fill only the new bytes are scanned.
    std::size_t scanned = 0;
    for (;;) {
        const std::span<std::uint8_t> section = in.unread();
        if (scanned < section.size()) {
            scanned += scanner_feed(scanner, section.subspan(scanned));
            if (scanner == ScannerState::Finished) {
                // Lines are ended by CR LF alone here as in a head: a section
                // that a bare LF ends could end later for another reader.
                if (!line_breaks_are_crlf({section.data(), scanned})) return chunk_fault(ErrorCode::HttpChunkInvalid);
                state_.set_trailers({section.data(), scanned});
                in.consume(scanned);
                return {};
            }
        }
        // Still unfinished after scanning a full buffer: the section cannot fit.
        if (scanned >= in.buffer().size()) return chunk_fault(ErrorCode::HttpHeadersOversize);
        const Status filled = in.fill();
        if (filled) continue;
        if (filled.error() == ErrorCode::EndOfStream) return chunk_fault(ErrorCode::HttpChunkTruncated);
        return filled.error();
    }
}

Result<std::uint64_t> BodyReader::discard_chunked(std::uint64_t limit) {
    if (state_.reader_state() != ReaderState::ChunkState) return ErrorCode::EndOfStream;
    SocketReader& in = state_.in();
    // Position in the chunk syntax: 0 before a size line, n + 2 while n data bytes remain, 2
    // before the CR LF behind the data, and 1 before its LF alone.
    std::uint64_t position = state_.reader_payload();
    if (position == 1 || position == 2) {
        // The line end behind a chunk's data: exactly CR LF.
        const std::size_t needed = static_cast<std::size_t>(position);
        TRY(ensure_unread(needed));
        const std::span<std::uint8_t> bytes = in.unread();
        const bool good = position == 1 ? bytes[0] == '\n' : bytes[0] == '\r' && bytes[1] == '\n';
        if (!good) return chunk_fault(ErrorCode::HttpChunkInvalid);
        in.consume(needed);
        position = 0;
        state_.set_reader_state(ReaderState::ChunkState, 0);
    }
    if (position == 0) {
        // A new parser per call; the bytes it is fed are consumed before any fill.
        ChunkLineParser line;
        for (;;) {
            const std::span<std::uint8_t> bytes = in.unread();
            std::size_t used = 0;
            while (used < bytes.size() && line.state != ChunkLineParser::State::Data &&
                   line.state != ChunkLineParser::State::Invalid) {
                line.feed(bytes[used++]);
            }
            in.consume(used);
            if (line.state == ChunkLineParser::State::Invalid) return chunk_fault(ErrorCode::HttpChunkInvalid);
            if (line.state == ChunkLineParser::State::Data) break;
            const Status filled = in.fill();
            if (filled) continue;
            if (filled.error() == ErrorCode::EndOfStream) return chunk_fault(ErrorCode::HttpChunkTruncated);
            return filled.error();
        }
        // Size 0 is the last chunk. After its trailers the reader turns Ready, so the next call
        // reports EndOfStream.
        if (line.length == 0) {
            TRY(read_trailers());
            state_.set_reader_state(ReaderState::Ready);
            return std::uint64_t{0};
        }
        // Example: the size line "1a" gives 26 data bytes and position 28.
        position = line.length + 2;
        state_.set_reader_state(ReaderState::ChunkState, position);
    }
    // Only position - 2 bytes are data, so the CR LF is left for the next call. In the example,
    // limit 10 drops 10 and stores 18, while dropping all 26 stores 2.
    const Result<std::uint64_t> dropped = drop_up_to(in, std::min(position - 2, limit));
    if (!dropped) {
        if (dropped.error() == ErrorCode::EndOfStream) return chunk_fault(ErrorCode::HttpChunkTruncated);
        return dropped.error();
    }
    state_.set_reader_state(ReaderState::ChunkState, position - *dropped);
    return *dropped;
}

}  // namespace sitepack::http
