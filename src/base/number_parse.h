#pragma once
// Unsigned numbers from text: plain decimal digits, and the looser form of
// the command line's option values, which allows a sign and "_" separators.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sitepack {

// The value of a digit character in bases up to 36 ("0"-"9", then "a"-"z"
// in either case), or -1 for any other character.
int digit_value(char c);

// One or more ASCII decimal digits and nothing else, up to `limit`. Empty
// optional on any other byte, on an empty text and on a value above the limit.
std::optional<std::uint64_t> parse_plain_decimal(std::string_view digits, std::uint64_t limit = UINT64_MAX);

// A number text with its optional leading "+" or "-" taken off.
struct SignedDigits {
    bool negative = false;
    std::string_view digits;
};
SignedDigits split_sign(std::string_view text);

// Whether `digits` has the shape of a separated number: digits of `radix` and
// "_" separators, not empty, neither first nor last character a separator.
bool is_separated_number(std::string_view digits, unsigned radix);

// The value of a separated number of `radix` (2 to 36) up to `limit`. The
// sign rule: "+" or no sign allows any value, "-" only a zero ("-0", "-0_0"),
// which is 0. Empty optional on any fault, overflow included.
std::optional<std::uint64_t> parse_separated_number(SignedDigits number, unsigned radix, std::uint64_t limit);

}  // namespace sitepack
