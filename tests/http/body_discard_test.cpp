/*
 * Checks BodyDiscard, which consumes a request body framed by Content-Length or by chunked coding
 * without keeping it. Each feed reports how many bytes it took and whether it needs more, is done
 * or has failed with a fault code. Every case is a body followed by the next request on the same
 * connection. The stop offset must equal body_length, so the discarder never takes a byte of what
 * follows. Other tests feed exactly bytes_certainly_ahead bytes at a time, cover the end of the
 * stream for both framings, and cover how for_request picks the framing.
 */
#include "http/body_discard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace sitepack::http {
namespace {

// Views the string's bytes without copying, so `text` must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A body, then what follows it on the connection. A good body ends where
// `body` ends; a faulty one fails with `fault` at its byte `fault_at`.
struct DiscardCase {
    const char* name;
    std::optional<std::uint64_t> content_length;  // absent: chunked
    std::string body;
    std::string after = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    std::optional<ErrorCode> fault{};
    std::size_t fault_at = 0;

    std::string bytes() const { return body + after; }
    // For a faulty case consumption stops at fault_at. For "data not followed by CR LF", for
    // example, "4\r\n" and "Wiki" are 3 + 4 = 7 bytes, so it stops at the X.
    std::size_t body_length() const { return fault ? fault_at : body.size(); }
};

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// 5 bytes of "x-t: ", 4087 of padding and 4 of CR LF CR LF make 4096 bytes. One extra byte in the
// "too long" case makes it fail at 3 + 4096, just past the allowed size.
const std::string kLongTrailer = "x-t: " + std::string(4096 - 5 - 4, 'a') + "\r\n\r\n";  // 4096 bytes

const DiscardCase kCases[] = {
    {"no body", 0, ""},
    {"content length", 5, "hello"},
    {"one chunk", std::nullopt, "4\r\nWiki\r\n0\r\n\r\n"},
    {"two chunks", std::nullopt, "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"},
    {"extension", std::nullopt, "4;name=value\r\nWiki\r\n0\r\n\r\n"},
    {"trailers", std::nullopt, "1\r\na\r\n0\r\nx-sum: 1\r\n\r\n"},
    {"trailer section of 4096 bytes", std::nullopt, "0\r\n" + kLongTrailer},
    {"trailer section too long", std::nullopt, "0\r\nx" + kLongTrailer, "", ErrorCode::HttpHeadersOversize, 3 + 4096},
    {"data not followed by CR LF", std::nullopt, "4\r\nWikiXY0\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 7},
    {"data followed by a bare LF", std::nullopt, "4\r\nWiki\n0\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 7},
    {"size that overflows", std::nullopt, "fffffffffffffffff\r\n", "", ErrorCode::HttpChunkInvalid, 15},
    {"extension after blanks", std::nullopt, "4 \t;name=value\r\nWiki\r\n0\t;\r\n\r\n"},
    {"several chunks", std::nullopt, "3\r\nabc\r\n1A\r\n" + kAlphabet + "\r\n1a\r\n" + kAlphabet + "\r\n0\r\n\r\n"},
    {"leading zeros", std::nullopt, "0004\r\nWiki\r\n0000\r\n\r\n"},
    {"one-byte trailer line", std::nullopt, "0\r\nX\r\n\r\n"},
    {"large chunk", std::nullopt, "2710\r\n" + std::string(10000, 'd') + "\r\n0\r\n\r\n"},
    {"content length larger than a buffer", 20000, std::string(20000, 'b')},
    {"size line ended by a bare LF", std::nullopt, "4\nWiki\r\n0\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 1},
    {"size that is not hex", std::nullopt, "G\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 0},
    {"empty size line", std::nullopt, "\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 0},
    {"CR without LF in a size line", std::nullopt, "4\rX\nWiki\r\n0\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 2},
    {"size beyond 64 bits", std::nullopt, "10000000000000000\r\nx\r\n0\r\n\r\n", "", ErrorCode::HttpChunkInvalid, 16},
    {"size that would wrap past the first digits", std::nullopt, "18000000000000000\r\nx\r\n0\r\n\r\n", "",
     ErrorCode::HttpChunkInvalid, 16},
    {"size at the very top of the range", std::nullopt, "FFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n", "",
     ErrorCode::HttpChunkInvalid, 15},
    {"trailer section ended by bare LFs", std::nullopt, "0\r\nX-Sum: 1\n\n", "", ErrorCode::HttpChunkInvalid, 11},
    {"trailer section with a bare CR", std::nullopt, "0\r\nX-Sum: 1\rX: 2\r\n\r\n", "", ErrorCode::HttpChunkInvalid,
     12},
};

// The case fed whole and then in pieces of every size from one byte up; the
// outcome and the body's end must not depend on how the bytes arrive.
TEST(BodyDiscard, EndsWhereTheFramingSaysHoweverTheBytesArrive) {
    for (const DiscardCase& k : kCases) {
        const std::string text = k.bytes();
        const std::span<const std::uint8_t> all = bytes_of(text);
        // Pieces of 1, 2, 3 and 7 bytes split sizes, CR LF pairs and trailers at every position,
        // alongside the whole input in one feed.
        for (std::size_t piece : {all.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(k.name) + ", pieces of " + std::to_string(piece));
            BodyDiscard discard =
                k.content_length ? BodyDiscard::content_length(*k.content_length) : BodyDiscard::chunked();
            std::size_t offset = 0;
            // Starts from the state's own outcome, so a body of length 0 is Done before any feed
            // and the loop never runs.
            BodyDiscard::Step step{0, discard.outcome()};
            while (step.outcome == BodyDiscard::Outcome::NeedMore && offset < all.size()) {
                const std::span<const std::uint8_t> part = all.subspan(offset, std::min(piece, all.size() - offset));
                step = discard.feed(part);
                if (step.outcome == BodyDiscard::Outcome::NeedMore) {
                    // While more is needed every byte offered must be taken; only the last feed
                    // may take fewer, stopping at the end of the body or at the fault.
                    EXPECT_EQ(step.consumed, part.size());
                }
                offset += step.consumed;
            }
            EXPECT_EQ(offset, k.body_length());
            if (k.fault) {
                EXPECT_EQ(step.outcome, BodyDiscard::Outcome::Failed);
                EXPECT_EQ(discard.fault(), *k.fault);
            } else {
                EXPECT_EQ(step.outcome, BodyDiscard::Outcome::Done);
            }
        }
    }
}

// Receiving no more than the lower bound at a time never takes a byte of
// what follows the body.
TEST(BodyDiscard, TheBoundNeverReachesPastTheBody) {
    for (const DiscardCase& k : kCases) {
        // Faulty cases are skipped because their bodies end at the fault and no bound toward a
        // body end applies.
        if (k.fault) continue;
        SCOPED_TRACE(k.name);
        BodyDiscard discard =
            k.content_length ? BodyDiscard::content_length(*k.content_length) : BodyDiscard::chunked();
        const std::string text = k.bytes();
        const std::span<const std::uint8_t> all = bytes_of(text);
        std::size_t offset = 0;
        while (discard.outcome() == BodyDiscard::Outcome::NeedMore) {
            const std::uint64_t bound = discard.bytes_certainly_ahead();
            // At least 1 while more is needed, so feeding exactly the bound always makes progress.
            ASSERT_GE(bound, 1u);
            // The bound must never reach past the body's end, so reading that many bytes from a
            // socket cannot take bytes of the next request.
            ASSERT_LE(offset + bound, k.body_length());
            const BodyDiscard::Step step = discard.feed(all.subspan(offset, static_cast<std::size_t>(bound)));
            ASSERT_EQ(step.consumed, bound);
            offset += step.consumed;
        }
        EXPECT_EQ(offset, k.body_length());
        // Once done, nothing more is certainly ahead.
        EXPECT_EQ(discard.bytes_certainly_ahead(), 0u);
    }
}

TEST(BodyDiscard, TheEndOfTheStreamEndsALengthBodyButTruncatesAChunkedOne) {
    BodyDiscard by_length = BodyDiscard::content_length(10);
    EXPECT_EQ(by_length.feed(bytes_of("abc")).outcome, BodyDiscard::Outcome::NeedMore);
    // With Content-Length the end of the stream after 3 of 10 bytes is Done, not a failure.
    EXPECT_EQ(by_length.end_of_stream(), BodyDiscard::Outcome::Done);

    // Chunked input cut anywhere fails as HttpChunkTruncated: before any byte, inside data,
    // between CR and LF, inside a size line, or inside the trailers.
    for (const std::string& sent : {std::string(), std::string("4\r\nWi"), std::string("4\r\nWiki\r"),
                                    std::string("4\r\nWiki\r\n1"), std::string("4\r\nWiki\r\n0\r\nx: y\r\n")}) {
        SCOPED_TRACE(sent);
        BodyDiscard chunked = BodyDiscard::chunked();
        EXPECT_EQ(chunked.feed(bytes_of(sent)).outcome, BodyDiscard::Outcome::NeedMore);
        EXPECT_EQ(chunked.end_of_stream(), BodyDiscard::Outcome::Failed);
        EXPECT_EQ(chunked.fault(), ErrorCode::HttpChunkTruncated);
    }
}

TEST(BodyDiscard, ARequestWithoutFramingHasAnEmptyBody) {
    ParsedRequest request;
    request.method = Method::Post;
    // With no length and no chunked coding even a POST has an empty body and is done at once.
    EXPECT_EQ(BodyDiscard::for_request(request).outcome(), BodyDiscard::Outcome::Done);
    request.content_length = 3;
    EXPECT_EQ(BodyDiscard::for_request(request).bytes_certainly_ahead(), 3u);
    request.transfer_coding = TransferCoding::Chunked;
    // The length is cleared so that chunked coding is the only framing left.
    request.content_length.reset();
    EXPECT_EQ(BodyDiscard::for_request(request).outcome(), BodyDiscard::Outcome::NeedMore);
}

}  // namespace
}  // namespace sitepack::http
