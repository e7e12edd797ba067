#pragma once
// The token of request heads: one or more of the visible ASCII characters
// that are not delimiters. Method names and field names are tokens, and so
// are content codings and most list elements.

#include <array>
#include <cstdint>

#include "base/byte_slice.h"

namespace sitepack::http {

namespace token_detail {
constexpr std::array<bool, 256> make_token_bytes() {
    std::array<bool, 256> bytes{};
    for (int c = '0'; c <= '9'; ++c) bytes[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) bytes[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) bytes[c] = true;
    for (char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '.', '^', '_', '`', '|', '~'}) {
        bytes[static_cast<std::uint8_t>(c)] = true;
    }
    return bytes;
}
inline constexpr std::array<bool, 256> kTokenBytes = make_token_bytes();
}  // namespace token_detail

constexpr bool is_token_byte(std::uint8_t byte) { return token_detail::kTokenBytes[byte]; }

// Whether `text` is a token: not empty, every byte a token byte.
constexpr bool is_token(ByteSlice text) {
    if (text.size == 0) return false;
    for (std::uint64_t i = 0; i < text.size; ++i) {
        if (!is_token_byte(text.data[i])) return false;
    }
    return true;
}

}  // namespace sitepack::http
