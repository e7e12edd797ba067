// Fuzz driver for the request side of the HTTP layer: the head scanner against
// its byte table under arbitrary feed splits, the body dropper fed whole and
// in pieces (the same end, never a byte past it), the head parser on an exactly
// sized copy of the input (with the range it asks for judged against a few
// file sizes), and a whole connection (heads, bodies, answers,
// pipelining) run over a local socket pair until it closes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "http/body_discard.h"
#include "http/byte_range.h"
#include "http/head_parser.h"
#include "http/head_scanner.h"
#include "http/response_writer.h"
#include "http/server_state.h"
#include "support/socket_pair.h"

namespace {

using namespace sitepack;
using namespace sitepack::http;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Feeds the input in pieces whose lengths come from the input itself; the
// block path must agree with the byte table at every step.
void scan_in_pieces(std::span<const std::uint8_t> input) {
    ScannerState fast = ScannerState::Start;
    ScannerState reference = ScannerState::Start;
    std::size_t at = 0;
    std::size_t step = 0;
    while (at < input.size()) {
        const std::size_t piece = 1 + (input[step++ % input.size()] % 37);
        const std::span<const std::uint8_t> part = input.subspan(at, std::min(piece, input.size() - at));
        const std::size_t fast_count = scanner_feed(fast, part);
        const std::size_t reference_count = scanner_feed_bytewise(reference, part);
        check(fast_count == reference_count);
        check(fast == reference);
        at += part.size();
        if (fast == ScannerState::Finished) break;
    }
}

// The input as a chunked body, fed whole and in pieces whose lengths come
// from the input: the same outcome and the same end; receiving no more than
// the dropper's bound never takes a byte past the body.
void discard_in_pieces(std::span<const std::uint8_t> input) {
    BodyDiscard whole = BodyDiscard::chunked();
    const BodyDiscard::Step all = whole.feed(input);
    BodyDiscard pieces = BodyDiscard::chunked();
    std::size_t at = 0;
    std::size_t step = 0;
    while (pieces.outcome() == BodyDiscard::Outcome::NeedMore && at < input.size()) {
        const std::uint64_t bound = pieces.bytes_certainly_ahead();
        check(bound >= 1);
        const std::size_t piece = 1 + (input[step++ % input.size()] % 37);
        const std::size_t length =
            std::min({piece, input.size() - at, static_cast<std::size_t>(std::min<std::uint64_t>(bound, 1 << 20))});
        const BodyDiscard::Step part = pieces.feed(input.subspan(at, length));
        check(part.consumed <= length);
        if (part.outcome == BodyDiscard::Outcome::NeedMore || part.outcome == BodyDiscard::Outcome::Done) {
            check(part.consumed == length);
        }
        at += part.consumed;
    }
    check(pieces.outcome() == all.outcome);
    check(at == all.consumed);
}

// A part chosen from a range header always lies inside the file.
void judge_ranges(ByteSlice range) {
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, UINT64_MAX}) {
        const RangeSelection selection = select_byte_range(range, size);
        if (selection.verdict == RangeVerdict::Part) {
            check(selection.part.first <= selection.part.last);
            check(selection.part.last < size);
        }
    }
}

// Every CR is followed by LF and every LF follows a CR: a head is framed only
// by line ends that every reader of it sees.
bool line_ends_are_pairs(ByteSlice bytes) {
    for (std::uint64_t i = 0; i < bytes.size; ++i) {
        const bool paired = bytes.data[i] == '\r' ? i + 1 < bytes.size && bytes.data[i + 1] == '\n'
                          : bytes.data[i] == '\n' ? i > 0 && bytes.data[i - 1] == '\r'
                                                  : true;
        if (!paired) return false;
    }
    return true;
}

void parse_exact_copy(std::span<const std::uint8_t> input) {
    // A heap copy that ends exactly where the input ends: the sanitizer
    // catches a read of even one byte past the head.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    const Result<ParsedRequest> parsed = parse_head({copy.get(), input.size()});
    if (parsed) {
        check(parsed->target.size <= input.size());
        check(parsed->head.size == input.size());
        if (parsed->range) judge_ranges(*parsed->range);
        check(line_ends_are_pairs(parsed->head));
    } else {
        check(parsed.error() == ErrorCode::HttpHeadersInvalid);
    }
}

// The closing answer after a failed request; it fails only when the peer is
// gone, and then the writer keeps the cause.
void answer_closing(HttpServerState& state, std::uint16_t status) {
    const Status answered = respond_closing(state, status);
    check(answered.ok() || state.writer_error() != ErrorCode{});
}

void run_connection(std::span<const std::uint8_t> input) {
    auto [server, client] = test_support::local_socket_pair();
    if (!server.valid()) return;
    const bool sent = test_support::send_all(
        client, std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    test_support::shut_down_sending(client);
    if (sent) {
        std::vector<std::uint8_t> receive_buffer(4096);
        std::vector<std::uint8_t> send_buffer(4096);
        HttpServerState state(server, receive_buffer, send_buffer);
        const std::uint8_t shape = input.empty() ? 0 : input[0];
        const HeaderLine extra[] = {{ByteSlice::of("allow"), ByteSlice::of("GET, HEAD")}};
        for (int round = 0; round < 16; ++round) {
            Result<ParsedRequest> request = state.receive_head();
            if (!request) {
                if (const std::optional<std::uint16_t> status = closing_answer_status(request.error())) {
                    answer_closing(state, *status);
                }
                break;
            }
            check(state.reader_state() == ReaderState::HeadReceived);
            check(line_ends_are_pairs(request->head));
            ResponseOptions options;
            options.status = static_cast<std::uint16_t>(200 + (shape >> 4) * 7);
            options.keep_alive = (shape & 1) == 0;
            options.version = (shape & 2) ? Version::Http10 : Version::Http11;
            if (shape & 4) options.transfer_coding = (shape & 8) ? TransferCoding::None : TransferCoding::Chunked;
            if (shape & 16) options.extra_headers = extra;
            const Status answered = respond(*request, ByteSlice::of("body bytes"), options);
            if (!answered) {
                // A failed write leaves its cause in the writer.
                check(answered.error() != ErrorCode::WriteFailed || state.writer_error() != ErrorCode{});
                if (const std::optional<std::uint16_t> status = closing_answer_status(answered.error())) {
                    answer_closing(state, *status);
                }
                break;
            }
            check(state.out().buffered().empty());
            // A body that could not be read to its end never leaves the
            // connection open for a next request.
            if (state.body_error()) check(!state.keeps_alive());
            check(state.in().seek() <= state.in().end() && state.in().end() <= receive_buffer.size());
            if (!state.keeps_alive()) break;
            check(state.reader_state() == ReaderState::Ready);
        }
    }
    test_support::close_test_socket(server);
    // Whatever the server wrote is a sequence of whole answers.
    const std::string answers = test_support::receive_until_closed(client);
    check(answers.empty() || answers.starts_with("HTTP/1."));
    test_support::close_test_socket(client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::span<const std::uint8_t> input(data, size);
    scan_in_pieces(input);
    discard_in_pieces(input);
    parse_exact_copy(input);
    run_connection(input);
    return 0;
}
