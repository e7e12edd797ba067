#pragma once
// Distinct keys of a chosen length for map tests.

#include <cstdint>
#include <string>

namespace sitepack::testing {

// A unique key of `length` + 4 bytes for the `ordinal`-th key of that length:
// "/" and then the ordinal in base 64, padded with "_".
inline std::string unique_key(std::uint64_t length, std::uint64_t ordinal) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
    std::string key(length + 4, '_');
    key[0] = '/';
    for (std::size_t at = key.size() - 1; ordinal != 0 && at > 0; --at, ordinal /= 64) key[at] = kDigits[ordinal % 64];
    return key;
}

}  // namespace sitepack::testing
