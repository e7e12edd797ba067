/*
 * Writes an unsigned number as text from the right end of NumberText's fixed digit array
 * leftwards, then records the count so slice() finds the start. Decimal takes two digits per
 * division through a pair table built at compile time. For 12345 it writes "45", then "23", then
 * "1", giving length 5.
 */
#include "base/number_format.h"

namespace sitepack {
namespace {

// Entries 2*i and 2*i+1 hold the tens and units digit of i, so 7 maps to "07" and 42 to "42".
constexpr std::array<char, 200> make_digit_pairs() {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> kDigitPairs = make_digit_pairs();

}  // namespace

NumberText format_decimal(std::uint64_t value) {
    NumberText text;
    std::size_t at = text.digits.size();
    // Two digits at a time, least significant pair first.
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        text.digits[--at] = static_cast<std::uint8_t>(kDigitPairs[pair + 1]);
        text.digits[--at] = static_cast<std::uint8_t>(kDigitPairs[pair]);
    }
    // One or two digits remain; a lone digit skips the table, which also writes "0" for zero.
    if (value >= 10) {
        const std::size_t pair = static_cast<std::size_t>(value) * 2;
        text.digits[--at] = static_cast<std::uint8_t>(kDigitPairs[pair + 1]);
        text.digits[--at] = static_cast<std::uint8_t>(kDigitPairs[pair]);
    } else {
        text.digits[--at] = static_cast<std::uint8_t>('0' + value);
    }
    text.length = static_cast<std::uint8_t>(text.digits.size() - at);
    return text;
}

NumberText format_hexadecimal(std::uint64_t value) {
    constexpr char kNibbles[] = "0123456789abcdef";
    NumberText text;
    std::size_t at = text.digits.size();
    // The loop body runs before the test, so zero still yields one "0" digit.
    do {
        text.digits[--at] = static_cast<std::uint8_t>(kNibbles[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    text.length = static_cast<std::uint8_t>(text.digits.size() - at);
    return text;
}

}  // namespace sitepack
