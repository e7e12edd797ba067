#pragma once
// Decimal and lower-case hexadecimal text of unsigned numbers, formatted into
// a small value on the stack.

#include <array>
#include <cstdint>

#include "base/byte_slice.h"

namespace sitepack::http {

struct NumberText {
    std::array<std::uint8_t, 20> digits{};  // right-aligned
    std::uint8_t length = 0;

    ByteSlice slice() const { return {digits.data() + (digits.size() - length), length}; }
};

// Without leading zeros ("0" for zero).
NumberText format_decimal(std::uint64_t value);
NumberText format_hexadecimal(std::uint64_t value);

}  // namespace sitepack::http
