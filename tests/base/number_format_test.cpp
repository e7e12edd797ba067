/*
 * Checks format_decimal and format_hexadecimal. Hex comes out lower case, with no prefix or
 * leading zeros, and zero prints as a single '0'. UINT64_MAX needs all 20 decimal and 16 hex
 * digits.
 */
#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

namespace sitepack {
namespace {

TEST(NumberFormat, DecimalAndHexadecimal) {
    const std::tuple<std::uint64_t, const char*, const char*> cases[] = {
        {0, "0", "0"},
        {9, "9", "9"},
        {10, "10", "a"},
        {26, "26", "1a"},
        {99, "99", "63"},
        {100, "100", "64"},
        {1023, "1023", "3ff"},
        {12345, "12345", "3039"},
        {65535, "65535", "ffff"},
        {1048576, "1048576", "100000"},
        {UINT64_MAX, "18446744073709551615", "ffffffffffffffff"},
    };
    for (const auto& [value, decimal, hexadecimal] : cases) {
        EXPECT_EQ(format_decimal(value).view(), decimal);
        EXPECT_EQ(format_hexadecimal(value).view(), hexadecimal);
        // The slice form of a result must read the same as its view.
        EXPECT_EQ(format_decimal(value).slice().view(), decimal);
    }
}

}  // namespace
}  // namespace sitepack
