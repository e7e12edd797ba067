#pragma once
// ASCII case for protocol tokens and file extensions: only "A"-"Z" and
// "a"-"z" have a case; every other byte, non-ASCII ones included, is itself.

#include <cstddef>
#include <string_view>

namespace sitepack {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the two texts are equal when ASCII letters are compared without
// regard to case.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace sitepack
