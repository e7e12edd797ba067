/*
 * Checks the number parsing helpers. digit_value gives the value of one digit character, and
 * parse_plain_decimal reads bare decimal digits. split_sign strips one leading sign.
 * parse_separated_number reads underscore-separated digits in a given radix up to an inclusive
 * limit. A refused parse yields an empty optional.
 */
#include "base/number_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace sitepack {
namespace {

// The empty optional that every refused parse must return.
constexpr std::optional<std::uint64_t> kRefused;

TEST(NumberParse, DigitValues) {
    // Letters count as digits 10 to 35 in either case. The characters just outside each range,
    // such as '/', ':', '@' and '[', and the separator '_' all give -1.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'z', 35}, {'Z', 35},
                                          {'/', -1}, {':', -1}, {'@', -1}, {'[', -1}, {'_', -1}, {' ', -1}};
    for (const auto& [c, value] : cases) EXPECT_EQ(digit_value(c), value) << c;
}

TEST(NumberParse, PlainDecimal) {
    struct Case {
        std::string_view text;
        std::uint64_t limit;
        std::optional<std::uint64_t> value;
    };
    // Only the digits 0-9 are allowed, with no sign, separator or space. Leading zeros are fine
    // and the limit is inclusive, so 255 passes a limit of 255 and 256 does not.
    const Case cases[] = {
        {"0", UINT64_MAX, 0},
        {"007", UINT64_MAX, 7},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, kRefused},
        {"99999999999999999999", UINT64_MAX, kRefused},
        {"255", 255, 255},
        {"256", 255, kRefused},
        {"", UINT64_MAX, kRefused},
        {"+1", UINT64_MAX, kRefused},
        {"-0", UINT64_MAX, kRefused},
        {"1_0", UINT64_MAX, kRefused},
        {"1a", UINT64_MAX, kRefused},
        {" 1", UINT64_MAX, kRefused},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_plain_decimal(c.text, c.limit), c.value) << c.text;
}

TEST(NumberParse, SeparatedNumbersAndTheSignRule) {
    struct Case {
        std::string_view text;
        unsigned radix;
        std::uint64_t limit;
        std::optional<std::uint64_t> value;
    };
    // A minus sign is accepted only when the value is zero, so -0_0 passes and -0_1 does not.
    // Underscores may repeat but must sit between digits, and each digit must be below the radix.
    // A value one past the limit is refused even when a separator splits it.
    const Case cases[] = {
        {"1_000", 10, UINT64_MAX, 1000},
        {"1__0", 10, UINT64_MAX, 10},
        {"+5", 10, UINT64_MAX, 5},
        {"-0", 10, UINT64_MAX, 0},
        {"-0_0", 10, UINT64_MAX, 0},
        {"-000", 16, UINT64_MAX, 0},
        {"ff", 16, UINT64_MAX, 255},
        {"F_F", 16, UINT64_MAX, 255},
        {"1111", 2, UINT64_MAX, 15},
        {"17", 8, UINT64_MAX, 15},
        {"65535", 10, 65535, 65535},
        {"65536", 10, 65535, kRefused},
        {"4294967295", 10, 0xFFFFFFFF, 0xFFFFFFFF},
        {"4294967296", 10, 0xFFFFFFFF, kRefused},
        {"18446744073709551615", 10, UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", 10, UINT64_MAX, kRefused},
        {"1_8446744073709551616", 10, UINT64_MAX, kRefused},
        {"-1", 10, UINT64_MAX, kRefused},
        {"-0_1", 10, UINT64_MAX, kRefused},
        {"_1", 10, UINT64_MAX, kRefused},
        {"1_", 10, UINT64_MAX, kRefused},
        {"-_0", 10, UINT64_MAX, kRefused},
        {"-0_", 10, UINT64_MAX, kRefused},
        {"", 10, UINT64_MAX, kRefused},
        {"+", 10, UINT64_MAX, kRefused},
        {"-", 10, UINT64_MAX, kRefused},
        {"+-1", 10, UINT64_MAX, kRefused},
        {"++1", 10, UINT64_MAX, kRefused},
        {"1a", 10, UINT64_MAX, kRefused},
        {"8", 8, UINT64_MAX, kRefused},
        {"2", 2, UINT64_MAX, kRefused},
        {"g", 16, UINT64_MAX, kRefused},
    };
    for (const Case& c : cases) {
        // split_sign removes only one sign, so in '+-1' the '-' reaches the digit parser and is
        // refused.
        EXPECT_EQ(parse_separated_number(split_sign(c.text), c.radix, c.limit), c.value)
            << c.text << " in base " << c.radix;
    }
}

TEST(NumberParse, ShapeOfASeparatedNumber) {
    // is_separated_number checks only the shape, so 23 nines pass even though they overflow 64
    // bits. A sign is not part of the shape.
    const std::pair<std::string_view, bool> decimal_cases[] = {
        {"0", true},    {"1_2", true}, {"99999999999999999999999", true},
        {"1__2", true}, {"", false},   {"_1", false},
        {"1_", false},  {"_", false},  {"1a", false},
        {"-1", false},
    };
    for (const auto& [text, shaped] : decimal_cases) EXPECT_EQ(is_separated_number(text, 10), shaped) << text;
}

TEST(NumberParse, SignSplit) {
    const std::tuple<std::string_view, bool, std::string_view> cases[] = {
        {"12", false, "12"}, {"+12", false, "12"}, {"-12", true, "12"},
        {"", false, ""},     {"-", true, ""},      {"+-1", false, "-1"},
    };
    for (const auto& [text, negative, digits] : cases) {
        const SignedDigits split = split_sign(text);
        EXPECT_EQ(split.negative, negative) << text;
        EXPECT_EQ(split.digits, digits) << text;
    }
}

}  // namespace
}  // namespace sitepack
