#include "base/command_line_split.h"

#include <gtest/gtest.h>

namespace sitepack {
namespace {

struct SplitCase {
    std::u16string line;
    std::vector<std::string> arguments;
};

TEST(CommandLine, SplitsByTheConventionalRules) {
    const std::vector<SplitCase> cases = {
        {u"", {}},
        {std::u16string(1, u'\0') + u"prog a", {}},
        {u"prog", {"prog"}},
        {u"prog a b", {"prog", "a", "b"}},
        {u"prog  \t a\t\tb  ", {"prog", "a", "b"}},
        // The program name: quotes toggle, backslashes are plain.
        {u"\"C:\\Program Files\\sitepack.exe\" site", {"C:\\Program Files\\sitepack.exe", "site"}},
        {u"C:\\dir\\\"x y\" z", {"C:\\dir\\x y", "z"}},
        // A quoted argument with a space is one argument without the quotes.
        {u"prog \"my site\" --port 80", {"prog", "my site", "--port", "80"}},
        {u"prog a\"b c\"d", {"prog", "ab cd"}},
        // Empty arguments.
        {u"prog \"\" x", {"prog", "", "x"}},
        {u"prog \"\"", {"prog", ""}},
        // Backslash runs before a quote: halved; odd count makes the quote literal.
        {u"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
        {u"prog a\\\"b", {"prog", "a\"b"}},
        {u"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
        // Backslashes not followed by a quote are copied unchanged.
        {u"prog a\\\\b\\ c\\", {"prog", "a\\\\b\\", "c\\"}},
        // Inside quotes a doubled quote is one literal quote and quoting stays on.
        {u"prog \"a\"\"b c\"", {"prog", "a\"b c"}},
        {u"prog \"\"\"\"", {"prog", "\""}},
        // A 0 unit ends the line.
        {u"prog a" + std::u16string(1, u'\0') + u" b", {"prog", "a"}},
        // Unclosed quote runs to the end.
        {u"prog \"a b", {"prog", "a b"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(split_command_line(c.line), c.arguments)
            << "line of " << c.line.size()
            << " units, first argument case: " << (c.arguments.size() > 1 ? c.arguments[1] : "-");
    }
}

TEST(CommandLine, ConvertsToUtf8AndKeepsLoneSurrogates) {
    std::u16string line = u"p \u00e9\u4e2d ";
    line += u"\xD83D\xDE00";  // a surrogate pair: U+1F600
    line += u" ";
    line += u"\xD800";  // unpaired high surrogate
    line += u"x ";
    line += u"\xDC01";  // unpaired low surrogate
    const auto arguments = split_command_line(line);
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[1], "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(arguments[2], "\xF0\x9F\x98\x80");
    EXPECT_EQ(arguments[3], "\xED\xA0\x80x");
    EXPECT_EQ(arguments[4], "\xED\xB0\x81");
    EXPECT_EQ(split_command_line(u"p \xDC01\xD800"), (std::vector<std::string>{"p", "\xED\xB0\x81\xED\xA0\x80"}));
    EXPECT_EQ(split_command_line(std::u16string(u"p ") + u"\xDC01"), (std::vector<std::string>{"p", "\xED\xB0\x81"}));
}

}  // namespace
}  // namespace sitepack
