#pragma once
// Dropping a request body from bytes as they arrive, with no I/O and no
// buffer of its own: every byte given is either part of the body (consumed)
// or the start of what follows it (left to the caller). A connection feeds it
// whatever it has received and learns whether more of the body is to come,
// whether the body has ended, or why it cannot be read.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error_code.h"
#include "http/chunk_line_parser.h"
#include "http/head_scanner.h"
#include "http/request.h"

namespace sitepack::http {

class BodyDiscard {
public:
    enum class Outcome : std::uint8_t { NeedMore, Done, Failed };

    struct Step {
        std::size_t consumed = 0;  // body bytes at the front of what was fed
        Outcome outcome = Outcome::NeedMore;
    };

    // The body of a request: chunked, or as long as its content length (none
    // when it has no content length).
    static BodyDiscard for_request(const ParsedRequest& request);
    static BodyDiscard content_length(std::uint64_t length);
    static BodyDiscard chunked();

    // Consumes body bytes from the front of `bytes`. While more is to come
    // every byte is consumed; Done leaves the bytes behind the body's end
    // unconsumed; Failed stops at the faulty byte (fault() tells why).
    Step feed(std::span<const std::uint8_t> bytes);

    // The peer ended the stream. A body framed by a content length counts as
    // consumed (Done); a chunked one fails with HttpChunkTruncated.
    Outcome end_of_stream();

    // A lower bound of the body bytes still to come, at least 1 while more is
    // to come: a connection that never receives more than this at once never
    // takes bytes of the next request into its scratch space.
    std::uint64_t bytes_certainly_ahead() const;

    Outcome outcome() const;
    ErrorCode fault() const { return fault_; }
    // A body framed by a content length: its end is known to the byte.
    bool length_known() const { return phase_ == Phase::Remaining; }

private:
    enum class Phase : std::uint8_t {
        Remaining,  // content length: `remaining_` bytes to come
        SizeLine,   // chunked: inside a chunk-size line
        Data,       // chunked: `remaining_` data bytes of the chunk to come
        DataCr,     // chunked: CR after the data
        DataLf,     // chunked: LF after the data
        Trailers,   // chunked: the trailer section, up to its empty line
        Done,
        Failed,
    };

    explicit BodyDiscard(Phase phase, std::uint64_t remaining) : phase_(phase), remaining_(remaining) {}
    Step fail(std::size_t consumed, ErrorCode fault);

    Phase phase_;
    std::uint64_t remaining_ = 0;
    ChunkLineParser line_;
    ScannerState trailer_scanner_ = ScannerState::AfterCrLf;
    std::size_t trailer_length_ = 0;
    std::uint8_t trailer_previous_ = 0;  // the section's byte before the next
    ErrorCode fault_ = ErrorCode{};
};

// The longest trailer section a chunked body may end with.
inline constexpr std::size_t kLongestTrailerSection = 4096;

}  // namespace sitepack::http
