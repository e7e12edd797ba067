/*
 * Checks two routines that find the end of an HTTP head, scanner_feed and scanner_feed_bytewise,
 * against a plain definition and against each other. head_length_by_definition finds the shortest
 * prefix ending in CR LF CR LF or LF LF, and fixed cases check the bytewise routine against it.
 * The other routine must then match the bytewise one in bytes consumed and final state, from every
 * start state, on random text and on line ends placed at many positions. Split feeds check that
 * the state carried between calls finds the same end, and a Finished state consumes nothing.
 */
#include "http/head_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sitepack::http {
namespace {

// Reinterprets the characters as unsigned bytes without copying, so the span is usable only while
// s lives unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The head's length by its definition: the shortest prefix ending with
// CR LF CR LF or LF LF; 0 when there is none.
std::size_t head_length_by_definition(const std::string& s) {
    // Ends are tried from 2 upward, so the first match is the shortest prefix. For example,
    // "a\r\n\n" first matches LF LF at end 4, and the CR before it plays no part, giving 4. The
    // four-byte check waits for end >= 4 so the compare stays inside the string.
    for (std::size_t end = 2; end <= s.size(); ++end) {
        if (s.compare(end - 2, 2, "\n\n") == 0) return end;
        if (end >= 4 && s.compare(end - 4, 4, "\r\n\r\n") == 0) return end;
    }
    return 0;
}

// Pairs the byte count with the end state, so one defaulted == lets a single assertion require
// both routines to agree on both.
struct Outcome {
    std::size_t count;
    ScannerState state;
    bool operator==(const Outcome&) const = default;
};

// scanner_feed returns how many bytes it consumed and advances state in place, so copying start
// keeps the caller's value for the next comparison.
Outcome feed_fast(ScannerState start, const std::string& s) {
    ScannerState state = start;
    const std::size_t count = scanner_feed(state, bytes_of(s));
    return {count, state};
}

Outcome feed_reference(ScannerState start, const std::string& s) {
    ScannerState state = start;
    const std::size_t count = scanner_feed_bytewise(state, bytes_of(s));
    return {count, state};
}

// Feeds the pieces in turn, as receives would deliver them; returns the head
// length (0 when unfinished).
std::size_t feed_in_pieces(const std::string& s, const std::vector<std::size_t>& cuts) {
    // total sums bytes consumed over all pieces. When a piece leaves the scanner unfinished, all
    // of its bytes must have been consumed, and the EXPECT_EQ checks this against the running
    // offset.
    ScannerState state = ScannerState::Start;
    std::size_t total = 0;
    std::size_t from = 0;
    // The final end s.size() makes the last piece run to the end of s. A cut at 0 or at s.size()
    // yields an empty piece, which must consume nothing. Cuts must be ascending and no larger than
    // s.size().
    std::vector<std::size_t> ends = cuts;
    ends.push_back(s.size());
    for (std::size_t to : ends) {
        total += scanner_feed(state, bytes_of(s).subspan(from, to - from));
        // Once finished, total stops at the terminator, so bytes after it in the same piece are
        // not counted.
        if (state == ScannerState::Finished) return total;
        EXPECT_EQ(total, to);
        from = to;
    }
    return 0;
}

// Every state serves as a starting point, so a partial terminator carried over from an earlier
// feed is compared in each of its forms.
constexpr ScannerState kAllStates[] = {ScannerState::Start,     ScannerState::AfterLf,     ScannerState::AfterCr,
                                       ScannerState::AfterCrLf, ScannerState::AfterCrLfCr, ScannerState::Finished};

std::string random_text(std::mt19937& random, std::size_t length) {
    // Mostly plain bytes with CR and LF often enough to form every tail.
    static constexpr char kAlphabet[] = {'a', 'b', ' ', ':', '\r', '\n', '\r', '\n', 'x', '\t'};
    std::string s(length, 'a');
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> sparse(0, 7);
    // Half the strings are dense, with every byte drawn from kAlphabet. The rest draw from it one
    // time in eight (sparse gives 0 out of 0..7) and otherwise use an uppercase letter from 'A' to
    // 'J'.
    const bool dense = random() % 2 == 0;
    for (char& c : s)
        c = (dense || sparse(random) == 0) ? kAlphabet[pick(random)] : static_cast<char>('A' + pick(random));
    return s;
}

TEST(HeadScanner, ByteTableFollowsTheTerminatorDefinition) {
    struct Case {
        const char* bytes;
        std::size_t head;
    };
    // Some entries show what is not a terminator. "a\n\r\n" gives 0 because LF CR LF matches
    // neither form. "a\r\n\r\r\n" gives 0 because the extra CR breaks CR LF CR LF, while appending
    // "\r\n" in the next case completes a terminator at 8.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"a\n\n", 3},
        {"a\r\n\n", 4},
        {"a\n\r\n", 0},
        {"\r\n\r\n", 4},
        {"\n\n", 2},
        {"a\r\r\n\r\n", 6},
        {"a\r\n\r\r\n", 0},
        {"a\r\n\r\r\n\r\n", 8},
        {"a\r\nb\r\n", 0},
        {"", 0},
        {"\r\n\rX\n", 0},
        // One empty line before a request line does not end the head.
        {"\r\nGET / HTTP/1.1\r\n\r\n", 20},
    };
    for (const Case& c : cases) {
        const std::string s = c.bytes;
        EXPECT_EQ(head_length_by_definition(s), c.head) << testing::PrintToString(s);
        const Outcome reference = feed_reference(ScannerState::Start, s);
        // Without a head the bytewise routine must consume every byte, and with one it must
        // consume exactly up to the terminator.
        EXPECT_EQ(c.head == 0 ? s.size() : c.head, reference.count) << testing::PrintToString(s);
        EXPECT_EQ(c.head != 0, reference.state == ScannerState::Finished) << testing::PrintToString(s);
    }
}

TEST(HeadScanner, BlockPathEqualsByteTableOnRandomInput) {
    // A fixed seed makes any failing string reproducible.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 69, so empty input is included.
        const std::string s = random_text(random, random() % 70);
        for (ScannerState start : kAllStates) {
            ASSERT_EQ(feed_fast(start, s), feed_reference(start, s))
                << testing::PrintToString(s) << " from state " << static_cast<int>(start);
        }
        const std::size_t defined = head_length_by_definition(s);
        const Outcome fast = feed_fast(ScannerState::Start, s);
        // Also ties the fast routine to the definition when started from Start.
        ASSERT_EQ(defined == 0 ? s.size() : defined, fast.count) << testing::PrintToString(s);
    }
}

TEST(HeadScanner, BlockPathEqualsByteTableForLineEndsAtEveryBlockPosition) {
    // Up to three CR/LF bytes placed at every position of 16- and 4-byte
    // blocks, in fillers long enough to take both block sizes and a byte tail.
    const std::string fragments[] = {"\r", "\n", "\r\n", "\n\r", "\r\n\r", "\n\n", "\r\n\r\n", "\r\r", "\n\r\n"};
    // The lengths lie at, just below and just above 4, 16 and 32, and at other sizes, so fragments
    // fall at every offset within them.
    for (std::size_t length : {4u, 15u, 16u, 17u, 19u, 20u, 31u, 32u, 35u, 36u, 48u}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const std::string& fragment : fragments) {
                for (const std::string& second : {std::string(), std::string("\r\n"), std::string("\n")}) {
                    std::string s(length, 'h');
                    // The fragment is cut at the string's end so that s keeps its length.
                    s.replace(at, std::min(fragment.size(), length - at), fragment.substr(0, length - at));
                    // The second fragment goes 7 bytes later, wrapping around through the modulo,
                    // and may overwrite part of the first.
                    const std::size_t later = (at + 7) % length;
                    s.replace(later, std::min(second.size(), length - later), second.substr(0, length - later));
                    for (ScannerState start : kAllStates) {
                        ASSERT_EQ(feed_fast(start, s), feed_reference(start, s))
                            << testing::PrintToString(s) << " from state " << static_cast<int>(start);
                    }
                }
            }
        }
    }
}

TEST(HeadScanner, SplitFeedsFindTheSameEnd) {
    std::vector<std::string> heads = {
        "GET / HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\nBODY",
        "GET /some/longer/path/for/blocks HTTP/1.1\r\nUser-Agent: a fairly long value to fill blocks\r\n\r\n",
        "POST /x HTTP/1.0\n\nrest",
        "A\r\n\rB\r\r\n\r\n",
        std::string(40, 'z') + "\r\n" + std::string(13, 'y') + "\r\n\r\n" + std::string(9, 'w'),
    };
    // A terminator straddling every block boundary.
    for (std::size_t at = 10; at < 40; ++at) heads.push_back(std::string(at, 'q') + "\r\n\r\n" + std::string(20, 'p'));
    for (const std::string& head : heads) {
        const std::size_t expected = head_length_by_definition(head);
        // Every head here holds a terminator, so a result of 0 from feed_in_pieces can only mean
        // the split broke the scan.
        ASSERT_NE(expected, 0u);
        EXPECT_EQ(feed_in_pieces(head, {}), expected);
        // Cuts run from 0 to head.size() inclusive, so empty first and last pieces are covered
        // too.
        for (std::size_t cut = 0; cut <= head.size(); ++cut) {
            EXPECT_EQ(feed_in_pieces(head, {cut}), expected)
                << "cut at " << cut << " of " << testing::PrintToString(head);
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < head.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(feed_in_pieces(head, every_byte), expected);
    }
}

TEST(HeadScanner, FinishedStateConsumesNothing) {
    ScannerState state = ScannerState::Finished;
    const std::string more = "GET / HTTP/1.1\r\n\r\n";
    // In the Finished state both routines take no bytes, even ones that would form a head, and the
    // state stays Finished.
    EXPECT_EQ(scanner_feed(state, bytes_of(more)), 0u);
    EXPECT_EQ(scanner_feed_bytewise(state, bytes_of(more)), 0u);
    EXPECT_EQ(state, ScannerState::Finished);
}

}  // namespace
}  // namespace sitepack::http
