/*
 * Checks the little-endian load and store helpers, the wrap-aware range_within test and
 * LittleEndianReader, whose reads return EndOfStream rather than reading past the end.
 */
#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace sitepack {
namespace {

constexpr std::array<std::uint8_t, 10> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF};

TEST(LittleEndian, LoadsAtEveryWidth) {
    // The byte at the lower offset is the low byte, so 01 02 loads as 0x0201. Offset 8 is the last
    // a 16-bit load may use in ten bytes.
    EXPECT_EQ(load_u16_le(kBytes, 0), 0x0201u);
    EXPECT_EQ(load_u16_le(kBytes, 8), 0xFF09u);
    EXPECT_EQ(load_u32_le(kBytes, 1), 0x05040302u);
    EXPECT_EQ(load_u32_le(kBytes, 6), 0xFF090807u);
    EXPECT_EQ(load_u64_le(kBytes, 0), 0x0807060504030201u);
    EXPECT_EQ(load_u64_le(kBytes, 2), 0xFF09080706050403u);
}

TEST(LittleEndian, StoresRoundTripAndTouchOnlyTheirBytes) {
    std::array<std::uint8_t, 12> bytes{};
    store_u16_le(bytes, 0, 0xBEEF);
    store_u32_le(bytes, 2, 0xDEADBEEF);
    store_u64_le(bytes, 4, 0x0102030405060708);
    EXPECT_EQ(load_u16_le(bytes, 0), 0xBEEFu);
    EXPECT_EQ(load_u64_le(bytes, 4), 0x0102030405060708u);
    // The 64-bit store overwrote the top half of the 32-bit one.
    EXPECT_EQ(load_u32_le(bytes, 2), 0x0708BEEFu);
    // Bytes 0-1 hold 0xBEEF, bytes 2-3 the low half of 0xDEADBEEF, and bytes 4-11 the 64-bit
    // value, lowest byte first.
    const std::array<std::uint8_t, 12> expected = {0xEF, 0xBE, 0xEF, 0xBE, 0x08, 0x07,
                                                   0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(bytes, expected);
}

// range_within(offset, length, size) holds when offset + length <= size. A zero length at offset
// 10 of 10 is inside; at offset 11 it is not.
TEST(LittleEndian, RangeWithin) {
    const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, bool> cases[] = {
        {0, 0, 0, true},
        {0, 10, 10, true},
        {10, 0, 10, true},
        {9, 1, 10, true},
        {9, 2, 10, false},
        {11, 0, 10, false},
        // Offset plus length would wrap 64 bits: still outside.
        {8, UINT64_MAX, 10, false},
        {UINT64_MAX, 2, 10, false},
    };
    for (const auto& [offset, length, size, inside] : cases) {
        EXPECT_EQ(range_within(offset, length, size), inside) << offset << " + " << length << " in " << size;
    }
}

TEST(LittleEndian, ReaderRefusesEveryReadThatPassesTheEnd) {
    const LittleEndianReader reader(kBytes);
    struct Case {
        std::uint64_t offset;
        int width;
        bool inside;
    };
    // Each width is tried at the last offset that fits and at one past it. UINT64_MAX - 1 plus 4
    // wraps past zero in 64 bits, yet it must still be refused.
    const Case cases[] = {
        {0, 1, true}, {9, 1, true},  {10, 1, false}, {8, 2, true},  {9, 2, false},
        {6, 4, true}, {7, 4, false}, {2, 8, true},   {3, 8, false}, {UINT64_MAX - 1, 4, false},
    };
    for (const Case& c : cases) {
        bool read = false;
        switch (c.width) {
            case 1: read = reader.u8(c.offset).ok(); break;
            case 2: read = reader.u16(c.offset).ok(); break;
            case 4: read = reader.u32(c.offset).ok(); break;
            case 8: read = reader.u64(c.offset).ok(); break;
        }
        EXPECT_EQ(read, c.inside) << c.width << " bytes at " << c.offset;
    }
    EXPECT_EQ(*reader.u32(6), 0xFF090807u);
    EXPECT_EQ(reader.u32(7).error(), ErrorCode::EndOfStream);
    EXPECT_EQ(reader.bytes(4, 6)->size(), 6u);
    EXPECT_EQ(reader.bytes(4, 7).error(), ErrorCode::EndOfStream);
    // A length near UINT64_MAX must not wrap the end check back into range.
    EXPECT_EQ(reader.bytes(1, UINT64_MAX).error(), ErrorCode::EndOfStream);
}

}  // namespace
}  // namespace sitepack
