/*
 * Tests the link target helpers against tables of cases, running each case under two separator
 * sets: kPosix, where only slash separates names, and kWindows, where backslash does too.
 * resolve_link_target joins a link's directory part with its target into a path rooted at "/", and
 * is_absolute_target decides whether a target is rooted or a drive path. climbs_above_top reports
 * whether a target's parent steps go above the top from a given depth, and link_target_text turns
 * a stored target into text, dropping a native namespace prefix and rejecting text longer than
 * link_target_capacity.
 */
#include "bundle/link_target.h"

#include <gtest/gtest.h>

#include <string>

namespace sitepack {
namespace {

constexpr NameSeparators kPosix = NameSeparators::Slash;
constexpr NameSeparators kWindows = NameSeparators::SlashAndBackslash;

// A case whose expected_on_posix is left empty expects the same result under both separator sets.
struct ResolveCase {
    std::string_view directory_part;
    std::string_view target;
    std::string_view expected;
    // Where a backslash is a character of a name, when that differs.
    std::string_view expected_on_posix = {};
};

TEST(LinkTarget, ResolvesRelativeTargetsFromTheLinksDirectory) {
    // Results always begin with "/" and drop "." names, empty names and trailing separators: "a/b"
    // with "./c//d/" gives "/a/b/c/d". Names such as "..." and "..x" are ordinary names.
    const ResolveCase cases[] = {
        {"a", "..\\b\\x.html", "/b/x.html", "/a/..\\b\\x.html"},
        {"a", "../b/x.html", "/b/x.html"},
        {"", "x.html", "/x.html"},
        {"a", "../../x", "/x"},  // more parent steps than levels stop at the top
        {"a/b", "../../../../x/y", "/x/y"},
        {"a", "..", "/"},
        {"a/b", ".", "/a/b"},
        {"a/b", "./c//d/", "/a/b/c/d"},
        {"a", "b/../../c", "/c"},
        {"a", "...", "/a/..."},
        {"a", "..x/.y", "/a/..x/.y"},
        {"docs", "sub\\page.html", "/docs/sub/page.html", "/docs/sub\\page.html"},
        {"a\\b", "../x", "/x"},  // the directory part's names hold no separator
        {"a", "", "/a"},         // an empty target stands for the link's directory
        {"", "", "/"},
        {"", ".", "/"},
        {"a b/\xc3\xa9t\xc3\xa9", "../\xe2\x98\x83.txt", "/a b/\xe2\x98\x83.txt"},
    };
    for (const ResolveCase& c : cases) {
        // An empty expected_on_posix falls back to expected, which is safe here because every
        // expected result starts with "/".
        const std::string_view on_posix = c.expected_on_posix.empty() ? c.expected : c.expected_on_posix;
        EXPECT_EQ(resolve_link_target(c.directory_part, c.target, kWindows), c.expected)
            << "directory part '" << c.directory_part << "', target '" << c.target << "'";
        EXPECT_EQ(resolve_link_target(c.directory_part, c.target, kPosix), on_posix)
            << "directory part '" << c.directory_part << "', target '" << c.target << "'";
    }
}

// A target counts as absolute if it starts with a separator of the set; under kWindows a drive
// path also counts, which needs the colon as the second byte followed by a separator.
TEST(LinkTarget, AbsoluteTargetsAreRootedOrDrivePaths) {
    struct Case {
        std::string_view target;
        bool on_windows;
        bool on_posix;
    };
    const Case cases[] = {
        {"/etc/passwd", true, true}, {"//server/share", true, true},
        {"\\x", true, false},        {"\\\\server\\share", true, false},
        {"C:\\x", true, false},      {"c:/x", true, false},    // on POSIX a directory named "c:"
        {"Z:\\", true, false},       {"C:x", false, false},    // drive-relative: no separator after the colon
        {"C:", false, false},        {"ab:/x", false, false},  // the colon must be the second byte
        {"", false, false},          {"x/y", false, false},
        {"..\\x", false, false},     {"./x", false, false},
        {"x:y:/", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_absolute_target(c.target, kWindows), c.on_windows) << "target '" << c.target << "'";
        EXPECT_EQ(is_absolute_target(c.target, kPosix), c.on_posix) << "target '" << c.target << "'";
    }
}

// Names are walked from the given depth: ".." goes up one, "." changes nothing, and any other name
// goes down one. For example, depth 0 with "a/../../x" goes to 1, then 0, then -1, so it climbs
// above the top.
TEST(LinkTarget, ClimbingAboveTheTopCountsEveryStep) {
    struct Case {
        std::size_t depth;
        std::string_view target;
        bool on_windows;
        bool on_posix;
    };
    // From depth 3, "a/b" reaches 5, five ".." return to 0 and "x" is fine; a sixth ".." would go
    // to -1.
    const Case cases[] = {
        {0, "x.html", false, false},
        {0, "../x.html", true, true},
        {1, "../x.html", false, false},
        {1, "../../x.html", true, true},
        {2, "../../x", false, false},
        {2, "../../../x", true, true},
        {0, "a/../x", false, false},
        {0, "a/../../x", true, true},  // down one, up two
        {1, "./.././x", false, false},
        {1, "..//..", true, true},
        {0, "..x/y", false, false},
        {0, "...", false, false},
        {0, "..\\x", true, false},  // on POSIX one name, "..\\x"
        {1, "..\\..\\x", true, false},
        {0, "", false, false},
        {3, "a/b/../../../../../x", false, false},  // up five from five below
        {3, "a/b/../../../../../../x", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(climbs_above_top(c.depth, c.target, kWindows), c.on_windows)
            << "depth " << c.depth << ", target '" << c.target << "'";
        EXPECT_EQ(climbs_above_top(c.depth, c.target, kPosix), c.on_posix)
            << "depth " << c.depth << ", target '" << c.target << "'";
    }
}

TEST(LinkTarget, TextDropsTheNativeNamespacePrefixOfNonRelativeTargets) {
    struct Case {
        std::string_view stored;
        bool relative;
        std::string_view expected;
    };
    const Case cases[] = {
        {"\\??\\C:\\site\\x.html", false, "C:\\site\\x.html"},
        {"\\??\\UNC\\server\\share\\x", false, "\\\\server\\share\\x"},
        {"\\??\\C:\\x", true, "\\??\\C:\\x"},  // a relative target is taken as it is
        {"..\\x.html", true, "..\\x.html"},
        {"x.html", false, "x.html"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        Result<std::string> text = link_target_text(c.stored, c.relative);
        ASSERT_TRUE(text) << c.stored;
        EXPECT_EQ(*text, c.expected) << c.stored;
    }
}

TEST(LinkTarget, TextLongerThanTheTargetBufferIsRejected) {
    // fits is exactly the capacity and one_more is one byte over, the two sides of the limit.
    const std::string fits(link_target_capacity, 'a');
    const std::string one_more(link_target_capacity + 1, 'a');
    ASSERT_TRUE(link_target_text(fits, true));
    EXPECT_EQ(link_target_text(fits, true)->size(), link_target_capacity);

    Result<std::string> too_long = link_target_text(one_more, true);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), ErrorCode::NameTooLong);

    // The prefix is not part of the text, so it does not count.
    EXPECT_TRUE(link_target_text("\\??\\" + fits, false));
    Result<std::string> share = link_target_text("\\??\\UNC\\" + std::string(link_target_capacity - 1, 's'), false);
    ASSERT_FALSE(share);
    EXPECT_EQ(share.error(), ErrorCode::NameTooLong);
}

}  // namespace
}  // namespace sitepack
