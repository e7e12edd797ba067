#include "bundle/link_target.h"

#include <gtest/gtest.h>

#include <string>

namespace sitepack {
namespace {

struct ResolveCase {
    std::string_view directory_part;
    std::string_view target;
    std::string_view expected;
};

TEST(LinkTarget, ResolvesRelativeTargetsFromTheLinksDirectory) {
    const ResolveCase cases[] = {
        {"a", "..\\b\\x.html", "/b/x.html"},
        {"a", "../b/x.html", "/b/x.html"},
        {"", "x.html", "/x.html"},
        {"a", "../../x", "/x"},             // more parent steps than levels stop at the top
        {"a/b", "../../../../x/y", "/x/y"},
        {"a", "..", "/"},
        {"a/b", ".", "/a/b"},
        {"a/b", "./c//d/", "/a/b/c/d"},
        {"a", "b/../../c", "/c"},
        {"a", "...", "/a/..."},
        {"a", "..x/.y", "/a/..x/.y"},
        {"docs", "sub\\page.html", "/docs/sub/page.html"},
        {"a", "", "/a"},                    // an empty target stands for the link's directory
        {"", "", "/"},
        {"", ".", "/"},
        {"a b/\xc3\xa9t\xc3\xa9", "../\xe2\x98\x83.txt", "/a b/\xe2\x98\x83.txt"},
    };
    for (const ResolveCase& c : cases) {
        EXPECT_EQ(resolve_link_target(c.directory_part, c.target), c.expected)
            << "directory part '" << c.directory_part << "', target '" << c.target << "'";
    }
}

TEST(LinkTarget, AbsoluteTargetsAreRootedOrDrivePaths) {
    const std::pair<std::string_view, bool> cases[] = {
        {"/etc/passwd", true},
        {"\\x", true},
        {"\\\\server\\share", true},
        {"C:\\x", true},
        {"c:/x", true},
        {"Z:\\", true},
        {"C:x", false},      // drive-relative: no separator after the colon
        {"C:", false},
        {"ab:/x", false},    // the colon must be the second byte
        {"", false},
        {"x/y", false},
        {"..\\x", false},
        {"./x", false},
        {"x:y:/", false},
    };
    for (const auto& [target, absolute] : cases) {
        EXPECT_EQ(is_absolute_target(target), absolute) << "target '" << target << "'";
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
