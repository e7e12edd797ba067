/*
 * Parses unsigned numbers digit by digit, refusing any digit that would carry the value past the
 * caller's limit before it is added. A separated number is first checked whole for shape, then
 * accumulated with every "_" skipped. The sign is split off beforehand and only limits which
 * digits may follow.
 */
#include "base/number_parse.h"

namespace sitepack {
namespace {

// Appends a digit to `value` unless the result would pass `limit`.
bool accumulate(std::uint64_t& value, unsigned radix, unsigned digit, std::uint64_t limit) {
    // This tests value*radix+digit <= limit without overflow. With limit 255 and radix 10, value
    // 25 takes digit 5, since (255-5)/10 is 25. It refuses digit 6, since (255-6)/10 is 24. The
    // first test keeps limit-digit from wrapping.
    if (digit > limit || value > (limit - digit) / radix) return false;
    value = value * radix + digit;
    return true;
}

}  // namespace

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> parse_plain_decimal(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (!accumulate(value, 10, static_cast<unsigned>(c - '0'), limit)) return std::nullopt;
    }
    return value;
}

SignedDigits split_sign(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return {text[0] == '-', text.substr(1)};
    return {false, text};
}

bool is_separated_number(std::string_view digits, unsigned radix) {
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
    for (const char c : digits) {
        if (c == '_') continue;
        const int digit = digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_separated_number(SignedDigits number, unsigned radix, std::uint64_t limit) {
    if (!is_separated_number(number.digits, radix)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : number.digits) {
        if (c == '_') continue;
        // The shape check has already shown that each non-separator character has a digit value
        // below radix.
        const auto digit = static_cast<unsigned>(digit_value(c));
        // A "-" sign fails at its first nonzero digit.
        if (number.negative && digit != 0) return std::nullopt;
        if (!accumulate(value, radix, digit, limit)) return std::nullopt;
    }
    return value;
}

}  // namespace sitepack
