#pragma once
// Little-endian loads and stores at an offset inside a byte span. Stored
// formats are read and written only through these, never by casting a pointer
// into a buffer; the offset and width must lie inside the span (asserted).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sitepack {

template <typename Unsigned>
Unsigned load_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    assert(offset <= bytes.size() && sizeof(Unsigned) <= bytes.size() - offset);
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        value |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[offset + i]) << (8 * i));
    }
    return value;
}

template <typename Unsigned>
void store_le(std::span<std::uint8_t> bytes, std::size_t offset, Unsigned value) {
    assert(offset <= bytes.size() && sizeof(Unsigned) <= bytes.size() - offset);
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint32_t load_u32_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return load_le<std::uint32_t>(bytes, offset);
}
inline std::uint64_t load_u64_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return load_le<std::uint64_t>(bytes, offset);
}
inline void store_u32_le(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    store_le<std::uint32_t>(bytes, offset, value);
}
inline void store_u64_le(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value) {
    store_le<std::uint64_t>(bytes, offset, value);
}

}  // namespace sitepack
