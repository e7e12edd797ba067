#pragma once
// Little-endian loads and stores at an offset inside a byte span, the only
// way stored formats are read and written (never by casting a pointer into a
// buffer). Offsets are 64-bit, so an offset read from a file plus a length
// never wraps before the bounds check.
//
// Two kinds of reader: load_le / store_le for offsets the caller has already
// checked (a field beyond the span is a broken invariant and ends the process
// in every build), and LittleEndianReader for bytes from outside, whose reads
// past the end are the failure EndOfStream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/result.h"

namespace sitepack {

// True when `length` bytes starting at `offset` lie inside a run of `size` bytes.
constexpr bool range_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

template <typename Unsigned>
Unsigned load_le(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (!range_within(offset, sizeof(Unsigned), bytes.size())) std::abort();
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        value |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[static_cast<std::size_t>(offset) + i]) << (8 * i));
    }
    return value;
}

template <typename Unsigned>
void store_le(std::span<std::uint8_t> bytes, std::uint64_t offset, Unsigned value) {
    if (!range_within(offset, sizeof(Unsigned), bytes.size())) std::abort();
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        bytes[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint16_t load_u16_le(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return load_le<std::uint16_t>(bytes, offset);
}
inline std::uint32_t load_u32_le(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return load_le<std::uint32_t>(bytes, offset);
}
inline std::uint64_t load_u64_le(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return load_le<std::uint64_t>(bytes, offset);
}
inline void store_u16_le(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint16_t value) {
    store_le<std::uint16_t>(bytes, offset, value);
}
inline void store_u32_le(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint32_t value) {
    store_le<std::uint32_t>(bytes, offset, value);
}
inline void store_u64_le(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint64_t value) {
    store_le<std::uint64_t>(bytes, offset, value);
}

// Bounded reads of bytes that came from outside: a read that does not lie
// wholly inside the span is EndOfStream, never a read outside it.
class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return range_within(offset, length, bytes_.size());
    }

    Result<std::uint8_t> u8(std::uint64_t offset) const { return read<std::uint8_t>(offset); }
    Result<std::uint16_t> u16(std::uint64_t offset) const { return read<std::uint16_t>(offset); }
    Result<std::uint32_t> u32(std::uint64_t offset) const { return read<std::uint32_t>(offset); }
    Result<std::uint64_t> u64(std::uint64_t offset) const { return read<std::uint64_t>(offset); }

    // The `length` bytes at `offset`, or EndOfStream.
    Result<std::span<const std::uint8_t>> bytes(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) return ErrorCode::EndOfStream;
        return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    template <typename Unsigned>
    Result<Unsigned> read(std::uint64_t offset) const {
        if (!contains(offset, sizeof(Unsigned))) return ErrorCode::EndOfStream;
        return load_le<Unsigned>(bytes_, offset);
    }

    std::span<const std::uint8_t> bytes_;
};

}  // namespace sitepack
