#pragma once
// Decimal and lower-case hexadecimal text of unsigned numbers, formatted into
// a small value on the stack: no allocation, so the HTTP layer can write a
// status or a length straight from it.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/byte_slice.h"

namespace sitepack {

struct NumberText {
    std::array<std::uint8_t, 20> digits{};  // right-aligned
    std::uint8_t length = 0;

    ByteSlice slice() const { return {digits.data() + (digits.size() - length), length}; }
    std::string_view view() const { return slice().view(); }
};

// Without leading zeros ("0" for zero).
NumberText format_decimal(std::uint64_t value);
NumberText format_hexadecimal(std::uint64_t value);

}  // namespace sitepack
