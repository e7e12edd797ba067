#include "base/wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitepack {
namespace {

struct NameCase {
    std::u16string_view utf16;
    std::string_view wtf8;
};

TEST(Wtf8, Utf16AndWtf8ConvertBothWays) {
    const NameCase cases[] = {
        {u"", ""},
        {u"index.html", "index.html"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
        {u"\u2603 x", "\xe2\x98\x83 x"},
        {u"\uffff", "\xef\xbf\xbf"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair becomes one four-byte sequence
        {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {std::u16string_view(u"a\xD800"
                             "b",
                             3),
         "a\xed\xa0\x80"
         "b"},                                                                  // lone high surrogate
        {std::u16string_view(u"\xDC00", 1), "\xed\xb0\x80"},                    // lone low surrogate
        {std::u16string_view(u"\xDC00\xD800", 2), "\xed\xb0\x80\xed\xa0\x80"},  // low before high: two units
        {std::u16string_view(u"\xD800", 1), "\xed\xa0\x80"},                    // high surrogate at the end
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(wtf8_from_utf16(c.utf16), c.wtf8);
        Result<std::u16string> back = utf16_from_wtf8(c.wtf8);
        ASSERT_TRUE(back) << c.wtf8;
        EXPECT_TRUE(*back == c.utf16) << c.wtf8;
    }
}

TEST(Wtf8, MalformedWtf8IsRejected) {
    const std::string_view cases[] = {
        "\x80",                  // continuation byte without a lead
        "\xc3",                  // cut short
        "\xe2\x98",              // cut short
        "\xc3x",                 // missing continuation
        "\xc0\xaf",              // overlong "/"
        "\xe0\x80\xaf",          // overlong
        "\xf0\x80\x80\xaf",      // overlong
        "\xf4\x90\x80\x80",      // above U+10FFFF
        "\xf8\x88\x80\x80\x80",  // five-byte form
        "\xff",
        "\xed\xa0\x80\xed\xb0\x80",  // a pair written as two surrogates
    };
    for (std::string_view text : cases) {
        Result<std::u16string> converted = utf16_from_wtf8(text);
        ASSERT_FALSE(converted) << testing::PrintToString(text);
        EXPECT_EQ(converted.error(), ErrorCode::InvalidWtf8);
    }
}

TEST(Wtf8, UnitsStoredLittleEndian) {
    const std::pair<std::vector<std::uint8_t>, std::u16string> cases[] = {
        {{}, u""},
        {{'a', 0}, u"a"},
        {{'a', 0, 0xE9, 0x00, 0x00, 0xD8}, u"a\u00e9\xD800"},
        {{'a', 0, 'b'}, u"a"},  // an odd last byte is no unit
    };
    for (const auto& [bytes, units] : cases) EXPECT_EQ(utf16_from_little_endian(bytes), units);
}

}  // namespace
}  // namespace sitepack
