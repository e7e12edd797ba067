/*
 * Tests the two entity-tag comparisons for conditional requests against the same current tag
 * kCurrent. none_match_matches works on a parsed head, and if_range_matches works on a raw header
 * value. If-None-Match rows go through parse_head on real heads, so they also cover how repeated
 * lines are gathered into one list.
 */
#include "http/conditional.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/head_parser.h"

namespace sitepack::http {
namespace {

// Mixes a digit, a dash, an underscore and both letter cases, so the byte-for-byte rows can change
// case alone.
const std::string kCurrent = "\"abc-123_XYZ\"";

bool none_match(const std::vector<std::string>& lines) {
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    // An Accept line follows each If-None-Match line, so repeated lines are never adjacent, yet
    // the rows expect them read as one list.
    for (const std::string& line : lines) head += "If-None-Match: " + line + "\r\nAccept: */*\r\n";
    head += "\r\n";
    const Result<ParsedRequest> parsed = parse_head(ByteSlice::of(head));
    EXPECT_TRUE(parsed.ok()) << head;
    // The && keeps a head that failed to parse from being dereferenced; it then counts as no
    // match, after the EXPECT above has recorded the failure.
    return parsed && none_match_matches(*parsed, kCurrent);
}

// Weak comparison lets a W/ prefix (uppercase only) match, but the quoted tag itself must equal
// kCurrent byte for byte; a match found before trailing junk still counts.
TEST(Conditional, IfNoneMatchComparesWeakly) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false},
        {{kCurrent}, true},
        {{"W/" + kCurrent}, true},
        {{"*"}, true},
        {{"\"other\", " + kCurrent}, true},
        {{"\"other\",W/" + kCurrent + " , \"more\""}, true},
        {{"\"a,b\", " + kCurrent}, true},  // a comma inside a tag
        {{"\"other\"", kCurrent}, true},   // lines are one list
        {{"\"other\"", "\"more\""}, false},
        {{"\"other\""}, false},
        {{"\"abc-123_xyz\""}, false},  // tags are compared byte for byte
        {{"abc-123_XYZ"}, false},      // not quoted
        {{"w/" + kCurrent}, false},
        {{"\"abc-123_XYZ"}, false},
        {{""}, false},
        {{"\"\""}, false},
        // A list that stops making sense matches nothing from there on.
        {{"junk, " + kCurrent}, false},
        {{kCurrent + " junk"}, true},
    };
    for (const auto& [lines, matches] : cases) {
        std::string label;
        for (const std::string& line : lines) label += "[" + line + "] ";
        EXPECT_EQ(none_match(lines), matches) << label;
    }
}

// Only the exact strong tag allows the range: a weak form, another tag, a date, an empty value and
// * all refuse it.
TEST(Conditional, IfRangeNeedsTheCurrentStrongTag) {
    const std::pair<std::string, bool> cases[] = {
        {kCurrent, true},     {"W/" + kCurrent, false},
        {"\"other\"", false}, {"Wed, 21 Oct 2015 07:28:00 GMT", false},
        {"", false},          {"*", false},
    };
    for (const auto& [value, allows] : cases) {
        EXPECT_EQ(if_range_matches(ByteSlice::of(value), kCurrent), allows) << value;
    }
}

}  // namespace
}  // namespace sitepack::http
