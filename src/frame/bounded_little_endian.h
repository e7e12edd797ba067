#pragma once
// Bounded little-endian loads and stores on a byte span. Offsets are 64-bit so
// that an offset read from a file plus a length never wraps before the bounds
// check; a load past the end is EndOfStream, never a read outside the span.

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/result.h"

namespace sitepack {

// True when `length` bytes starting at `offset` lie inside a run of `size` bytes.
inline bool range_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return range_within(offset, length, bytes_.size());
    }

    Result<std::uint8_t> u8(std::uint64_t offset) const {
        if (!contains(offset, 1)) return ErrorCode::EndOfStream;
        return bytes_[static_cast<std::size_t>(offset)];
    }
    Result<std::uint16_t> u16(std::uint64_t offset) const {
        if (!contains(offset, 2)) return ErrorCode::EndOfStream;
        return static_cast<std::uint16_t>(assemble(offset, 2));
    }
    Result<std::uint32_t> u32(std::uint64_t offset) const {
        if (!contains(offset, 4)) return ErrorCode::EndOfStream;
        return static_cast<std::uint32_t>(assemble(offset, 4));
    }
    Result<std::uint64_t> u64(std::uint64_t offset) const {
        if (!contains(offset, 8)) return ErrorCode::EndOfStream;
        return assemble(offset, 8);
    }

    // The `length` bytes at `offset`, or EndOfStream.
    Result<std::span<const std::uint8_t>> bytes(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) return ErrorCode::EndOfStream;
        return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    std::uint64_t assemble(std::uint64_t offset, int width) const {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes_[static_cast<std::size_t>(offset) + i];
        return value;
    }

    std::span<const std::uint8_t> bytes_;
};

// Stores `value` at `offset` when its bytes lie inside the span and reports
// whether it did; callers check their offsets first, so false means a broken
// invariant rather than bad input.
inline bool store_little_endian(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint64_t value, int width) {
    if (!range_within(offset, static_cast<std::uint64_t>(width), bytes.size())) return false;
    for (int i = 0; i < width; ++i) bytes[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}
inline bool store_u32(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint32_t value) {
    return store_little_endian(bytes, offset, value, 4);
}
inline bool store_u64(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint64_t value) {
    return store_little_endian(bytes, offset, value, 8);
}

}  // namespace sitepack
