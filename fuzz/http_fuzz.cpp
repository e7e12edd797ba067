// Fuzz driver for the request side of the HTTP layer and the connection that
// serves it: the head scanner against its byte table under arbitrary feed
// splits, the body dropper fed whole and in pieces (the same end, never a
// byte past it), the head parser on an exactly sized copy of the input (with
// the range it asks for judged against a few file sizes), and a whole
// connection (heads, bodies, answers, pipelining) run through the connection
// machine until it closes, with a deadline passing or a receive or send
// failing at a point the input chooses.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/path_index.h"
#include "bundle/path_map.h"
#include "http/body_discard.h"
#include "http/byte_range.h"
#include "http/head_parser.h"
#include "http/head_scanner.h"
#include "http/response_head.h"
#include "server/buffer_pool.h"
#include "server/connection_machine.h"
#include "server/routing.h"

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
        const bool paired = bytes.data[i] == '\r'   ? i + 1 < bytes.size && bytes.data[i + 1] == '\n'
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
        // HTTP/1.0 has no transfer codings: such a head is refused.
        if (parsed->version == Version::Http10) check(!parsed->has_transfer_encoding);
    } else {
        check(parsed.error() == ErrorCode::HttpHeadersInvalid || parsed.error() == ErrorCode::UnknownHttpMethod ||
              parsed.error() == ErrorCode::VersionNotSupported);
    }
}

// A small site to route against: files, a directory index and its alias.
const SiteMaps& fuzz_site() {
    struct Site {
        PathMap files;
        PathMap aliases;
        PathIndex file_index;
        PathIndex alias_index;
        SiteMaps maps;
    };
    static const Site* const site = [] {
        const SlicePair files[] = {
            {ByteSlice::of("/index.html"), ByteSlice::of("<p>home</p>\n")},
            {ByteSlice::of("/docs/index.html"), ByteSlice::of("<p>docs</p>\n")},
            {ByteSlice::of("/app.js"), ByteSlice::of("run();\n")},
            {ByteSlice::of("/empty.txt"), ByteSlice::of("")},
        };
        const SlicePair aliases[] = {
            {ByteSlice::of("/"), ByteSlice::of("/index.html")},
            {ByteSlice::of("/docs"), ByteSlice::of("/docs/index.html")},
        };
        auto* built = new Site;
        Result<PathMap> file_map = build_path_map(files);
        Result<PathMap> alias_map = build_path_map(aliases);
        check(file_map.ok() && alias_map.ok());
        built->files = std::move(*file_map);
        built->aliases = std::move(*alias_map);
        Result<PathIndex> file_index = build_path_index(built->files.view());
        Result<PathIndex> alias_index = build_path_index(built->aliases.view());
        check(file_index.ok() && alias_index.ok());
        built->file_index = std::move(*file_index);
        built->alias_index = std::move(*alias_index);
        built->maps = SiteMaps{built->file_index.view(), built->alias_index.view()};
        return built;
    }();
    return site->maps;
}

// An answer about to go out whole, judged while the machine still holds its
// request: a well-formed head, paired line ends in a head that was parsed,
// and a close announced after a body that could not be read to its end.
// Returns whether it announces the close.
bool check_answer(const ConnectionMachine& machine, std::string_view answer) {
    if (answer.starts_with(kContinueInterim)) answer.remove_prefix(kContinueInterim.size());
    check(answer.starts_with("HTTP/1.1 "));
    const std::size_t head_end = answer.find("\r\n\r\n");
    check(head_end != std::string_view::npos);
    const std::string_view head = answer.substr(0, head_end + 2);
    const std::string_view status = answer.substr(9, 3);
    // A refused or oversized head leaves no parsed request behind.
    if (status != "400" && status != "431" && status != "501" && status != "505") {
        check(line_ends_are_pairs(machine.request().head));
    }
    const bool announces_close = head.find("\r\nconnection: close\r\n") != std::string_view::npos;
    if (machine.body_fault()) check(announces_close);
    return announces_close;
}

// What happens to the connection at the step the input chooses.
enum class Fault : std::uint8_t { None, DeadlinePasses, OperationFails };

// The input received and the answers sent in pieces whose sizes come from the
// input, until the connection closes; the client ends its side once every
// byte has been received. An input whose last byte is 0xF0 or above (no
// text ends so) has a fault, struck at the step its byte before names: with
// an odd last byte that step's deadline passes before its operation ends,
// with an even one the operation fails.
void run_connection(std::span<const std::uint8_t> input) {
    const ConnectionTimes times;
    const SurvivedErrorLog log = [](ErrorCode) {};
    BufferPool pool;
    ConnectionMachine machine(fuzz_site(), times, log, pool);
    const bool faulty = input.size() >= 2 && input.back() >= 0xF0;
    const Fault fault = !faulty ? Fault::None : input.back() % 2 == 1 ? Fault::DeadlinePasses : Fault::OperationFails;
    const int fault_round = faulty ? input[input.size() - 2] : -1;
    std::uint64_t now = 0;
    std::size_t received = 0;
    std::size_t piece_index = 0;
    const auto next_piece = [&]() -> std::size_t {
        return input.empty() ? 1 : 1 + input[piece_index++ % input.size()] % 61;
    };
    std::string answer;  // the bytes of the answer going out
    ConnectionStep step = machine.start(0);
    for (int round = 0; round < 10'000'000; ++round) {
        if (round == fault_round && step.kind != ConnectionStep::Kind::Close) {
            switch (fault) {
                case Fault::None: break;
                case Fault::DeadlinePasses:
                    now = std::max(now, step.deadline_ms);
                    step = machine.deadline_passed(now);
                    // A passed deadline ends the connection in every phase.
                    check(step.kind == ConnectionStep::Kind::Close);
                    continue;
                case Fault::OperationFails:
                    step = step.kind == ConnectionStep::Kind::Receive
                               ? machine.received(ErrorCode::ConnectionResetByPeer, now)
                               : machine.sent(ErrorCode::BrokenPipe, now);
                    answer.clear();
                    continue;
            }
        }
        switch (step.kind) {
            case ConnectionStep::Kind::Close: check(machine.phase() == ConnectionPhase::Closed); return;
            case ConnectionStep::Kind::Receive: {
                if (step.receive_into.empty()) {
                    // A wait for bytes without a buffer: it ends with 0
                    // whether bytes or the end of the stream are there.
                    check(machine.waiting_for_request());
                    step = machine.received(std::size_t{0}, now);
                    break;
                }
                if (received == input.size()) {
                    step = machine.received(std::size_t{0}, 0);
                    break;
                }
                const std::size_t n = std::min({next_piece(), input.size() - received, step.receive_into.size()});
                std::memcpy(step.receive_into.data(), input.data() + received, n);
                received += n;
                step = machine.received(n, 0);
                break;
            }
            case ConnectionStep::Kind::Send: {
                const std::uint64_t total = step.send[0].size + step.send[1].size;
                check(total > 0);
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(next_piece(), total));
                const bool answering = machine.phase() == ConnectionPhase::Answering;
                std::size_t left = n;
                for (const ByteSlice& part : step.send) {
                    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(part.size, left));
                    if (answering) answer.append(reinterpret_cast<const char*>(part.data), taken);
                    left -= taken;
                }
                if (!answering || n < total) {
                    step = machine.sent(n, 0);
                    break;
                }
                // The answer's last bytes: it is judged before the machine
                // moves on to a pipelined request. Then the connection reads
                // a next head exactly when the answer did not announce a close.
                const bool announces_close = check_answer(machine, answer);
                answer.clear();
                step = machine.sent(n, 0);
                check(announces_close == (machine.phase() == ConnectionPhase::Closing));
                break;
            }
        }
    }
    check(false);  // the connection never settled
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
