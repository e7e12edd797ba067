/*
 * Checks that ascii_lower and equals_ignoring_ascii_case fold only the ASCII capital letters and
 * leave every other byte, including bytes above 127, as it is.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>

namespace sitepack {
namespace {

TEST(Ascii, LowerCaseTouchesOnlyLetters) {
    // '@' and '[' border 'A' and 'Z', so a range check that is off by one would change them. 0xC4
    // shows that bytes above 127 stay put.
    const std::pair<char, char> cases[] = {{'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'z', 'z'},       {'@', '@'},
                                           {'[', '['}, {'0', '0'}, {'-', '-'}, {'\xC4', '\xC4'}, {'\0', '\0'}};
    for (const auto& [c, lower] : cases) EXPECT_EQ(ascii_lower(c), lower) << int(c);
}

TEST(Ascii, EqualityIgnoringCase) {
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"close", "close", true},
        {"Close", "close", true},
        {"CLOSE", "cLoSe", true},
        {"100-Continue", "100-continue", true},
        {"", "", true},
        {"close", "closed", false},
        {"clos", "close", false},
        {"cl0se", "close", false},
        // Only ASCII letters fold: "@" and "`" sit next to "A" and "a".
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false},
    };
    // Each pair is tried in both orders, so the comparison must give the same answer either way.
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " / " << b;
        EXPECT_EQ(equals_ignoring_ascii_case(b, a), equal) << b << " / " << a;
    }
}

}  // namespace
}  // namespace sitepack
