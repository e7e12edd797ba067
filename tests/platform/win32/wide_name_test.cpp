#include "platform/win32/wide_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/wtf8.h"

namespace sitepack::platform {
namespace {

// Every name the directory listing gives (its UTF-16 units as WTF-8, unpaired
// surrogates included, which Windows allows in names) must name the very same
// file again when it is opened, created or removed by name.
TEST(WideName, EveryListedNameConvertsBackUnchanged) {
    const std::u16string_view cases[] = {
        u"index.html",
        u"C:\\site\\caf\u00e9.html",
        u"\u2603 x",
        u"\U0001F600.png",  // a surrogate pair
        std::u16string_view(u"a\xD800"
                            "b",
                            3),                      // lone high surrogate
        std::u16string_view(u"dir\\\xDC00.txt", 9),  // lone low surrogate
        std::u16string_view(u"\xDC00\xD800", 2),     // low before high: two lone units
        std::u16string_view(u"end\xDBFF", 4),        // high surrogate at the end
    };
    for (const std::u16string_view units : cases) {
        const std::string listed = wtf8_from_utf16(units);
        Result<std::wstring> wide = wide_name(listed);
        ASSERT_TRUE(wide) << testing::PrintToString(listed) << ": " << error_name(wide.error());
        EXPECT_TRUE(*wide == std::wstring(units.begin(), units.end())) << testing::PrintToString(listed);
    }
}

TEST(WideName, MalformedNamesAreBadPathNames) {
    const std::string_view cases[] = {
        "\x80",              // continuation byte without a lead
        "name\xe2\x98",      // cut short
        "\xc0\xaf",          // overlong "/"
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xff",
        "\xed\xa0\x80\xed\xb0\x80",  // a pair written as two surrogates
    };
    for (const std::string_view name : cases) {
        Result<std::wstring> wide = wide_name(name);
        ASSERT_FALSE(wide) << testing::PrintToString(name);
        EXPECT_EQ(wide.error(), ErrorCode::BadPathName);
    }
}

}  // namespace
}  // namespace sitepack::platform
