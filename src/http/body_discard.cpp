/*
 * Drops a request body as its bytes arrive, using a phase machine. A content-length body counts
 * `remaining_` down to zero. A chunked body cycles through a size line (read by
 * `ChunkLineParser`), the data, and an exact CR LF. This repeats until a zero-length chunk, after
 * which the trailer section is scanned by `scanner_feed` up to `kLongestTrailerSection`. `feed`
 * consumes only body bytes, `end_of_stream` settles a stream the peer cut off, and
 * `bytes_certainly_ahead` bounds reads so none pass the body's end. `fail` stores the fault and
 * makes every later call report Failed.
 */
#include "http/body_discard.h"

#include <algorithm>

namespace sitepack::http {

// Without a content length a non-chunked request has an empty body and starts Done. The return
// behind the switch covers a coding value outside the listed ones.
BodyDiscard BodyDiscard::for_request(const ParsedRequest& request) {
    switch (request.transfer_coding) {
        case TransferCoding::Chunked: return chunked();
        case TransferCoding::None: return content_length(request.content_length.value_or(0));
    }
    return content_length(0);
}

// A zero length starts in Done, so a later `feed` consumes nothing: the bytes fed are already the
// next request.
BodyDiscard BodyDiscard::content_length(std::uint64_t length) {
    return BodyDiscard(length == 0 ? Phase::Done : Phase::Remaining, length);
}

BodyDiscard BodyDiscard::chunked() { return BodyDiscard(Phase::SizeLine, 0); }

BodyDiscard::Outcome BodyDiscard::outcome() const {
    switch (phase_) {
        case Phase::Done: return Outcome::Done;
        case Phase::Failed: return Outcome::Failed;
        case Phase::Remaining:
        case Phase::SizeLine:
        case Phase::Data:
        case Phase::DataCr:
        case Phase::DataLf:
        case Phase::Trailers: return Outcome::NeedMore;
    }
    return Outcome::Failed;
}

// After this, `feed` returns Failed at once with nothing consumed, and `fault()` keeps the reason.
BodyDiscard::Step BodyDiscard::fail(std::size_t consumed, ErrorCode fault) {
    phase_ = Phase::Failed;
    fault_ = fault;
    return {consumed, Outcome::Failed};
}

// Each pass handles one phase, and Done or Failed return from inside the switch. For example,
// length 5 fed 8 bytes takes 5, becomes Done, and the next pass returns {5, Done}. Fed exactly 5
// bytes, the loop ends and `outcome()` gives Done.
BodyDiscard::Step BodyDiscard::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (used < bytes.size()) {
        switch (phase_) {
            case Phase::Remaining:
            case Phase::Data: {
                // The cast below cannot truncate, since `take` is at most the bytes left in the
                // span.
                const std::uint64_t take = std::min<std::uint64_t>(remaining_, bytes.size() - used);
                used += static_cast<std::size_t>(take);
                remaining_ -= take;
                // The end of a content-length body ends it, while the end of a chunk's data must
                // be followed by CR LF.
                if (remaining_ == 0) phase_ = phase_ == Phase::Remaining ? Phase::Done : Phase::DataCr;
                break;
            }
            case Phase::SizeLine:
                // Entered again on each pass, so the bytes after ';' are skipped here without
                // passing through the parser. If no CR or LF is found, everything is consumed and
                // the loop ends; otherwise the parser gets the CR (to AfterCr) or the LF
                // (Invalid).
                if (line_.state == ChunkLineParser::State::Extension) {
                    // An extension means nothing here: its bytes up to the
                    // line's end are passed over at once.
                    const auto rest = bytes.subspan(used);
                    const auto end =
                        std::find_if(rest.begin(), rest.end(), [](std::uint8_t b) { return b == '\r' || b == '\n'; });
                    used += static_cast<std::size_t>(end - rest.begin());
                    if (end == rest.end()) break;
                }
                line_.feed(bytes[used++]);
                // The faulty byte was already counted in `used`, so it is given back: consumption
                // stops before it.
                if (line_.state == ChunkLineParser::State::Invalid) return fail(used - 1, ErrorCode::HttpChunkInvalid);
                if (line_.state == ChunkLineParser::State::Data) {
                    remaining_ = line_.length;
                    // The parser is reset so that the next chunk's size line starts from Size with
                    // length 0.
                    line_ = ChunkLineParser{};
                    // The last chunk (length 0) is followed by the trailer section.
                    phase_ = remaining_ == 0 ? Phase::Trailers : Phase::Data;
                }
                break;
            case Phase::DataCr:
                // Exactly CR then LF must follow a chunk's data; anything else fails at that byte.
                if (bytes[used] != '\r') return fail(used, ErrorCode::HttpChunkInvalid);
                ++used;
                phase_ = Phase::DataLf;
                break;
            case Phase::DataLf:
                if (bytes[used] != '\n') return fail(used, ErrorCode::HttpChunkInvalid);
                ++used;
                phase_ = Phase::SizeLine;
                break;
            case Phase::Trailers: {
                // The last chunk's line has ended: the section is scanned as
                // after CR LF, so that an empty line ends it at once.
                const std::size_t room = kLongestTrailerSection - trailer_length_;
                const std::span<const std::uint8_t> window = bytes.subspan(used, std::min(room, bytes.size() - used));
                const std::size_t taken = scanner_feed(trailer_scanner_, window);
                // Lines are ended by CR LF alone here as in a head: a section
                // that a bare CR or LF ends could end elsewhere for another reader.
                for (std::size_t i = 0; i < taken; ++i) {
                    const std::uint8_t byte = window[i];
                    // A byte is LF exactly when the byte before it was CR. This fails an LF not
                    // after CR, and a CR followed by anything but LF. `trailer_previous_` starts
                    // at 0, so a leading LF fails.
                    if ((byte == '\n') != (trailer_previous_ == '\r'))
                        return fail(used + i, ErrorCode::HttpChunkInvalid);
                    trailer_previous_ = byte;
                }
                used += taken;
                trailer_length_ += taken;
                if (trailer_scanner_ == ScannerState::Finished) {
                    phase_ = Phase::Done;
                } else if (trailer_length_ == kLongestTrailerSection) {
                    return fail(used, ErrorCode::HttpHeadersOversize);
                }
                break;
            }
            case Phase::Done: return {used, Outcome::Done};
            case Phase::Failed: return {used, Outcome::Failed};
        }
    }
    return {used, outcome()};
}

// Done and Failed are left as they are, so a second call returns the same outcome.
BodyDiscard::Outcome BodyDiscard::end_of_stream() {
    switch (phase_) {
        case Phase::Remaining: phase_ = Phase::Done; break;
        case Phase::SizeLine:
        case Phase::Data:
        case Phase::DataCr:
        case Phase::DataLf:
        // The Step returned by `fail` is not needed here; only the phase and fault it sets count.
        case Phase::Trailers: fail(0, ErrorCode::HttpChunkTruncated); break;
        case Phase::Done:
        case Phase::Failed: break;
    }
    return outcome();
}

// Examples: Data with 10 bytes left gives 15, DataCr gives 5, and DataLf gives 4 because the CR is
// already seen. Remaining is never 0 while in that phase, because a length of 0 starts Done and
// reaching 0 switches to Done.
std::uint64_t BodyDiscard::bytes_certainly_ahead() const {
    // The shortest ends a chunked body can still take: CR LF behind the data,
    // the last chunk's line "0" LF and an empty trailer LF.
    constexpr std::uint64_t kShortestEnd = 2 + 2 + 1;
    switch (phase_) {
        case Phase::Remaining: return remaining_;
        case Phase::Data: return remaining_ + kShortestEnd;
        case Phase::DataCr: return kShortestEnd;
        case Phase::DataLf: return kShortestEnd - 1;
        case Phase::SizeLine:
        case Phase::Trailers: return 1;
        case Phase::Done:
        case Phase::Failed: return 0;
    }
    return 0;
}

}  // namespace sitepack::http
