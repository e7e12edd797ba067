#pragma once
// A run of bytes: an address and a 64-bit length. Keys, values and file
// contents are all byte slices. A slice of length 0 carries an address that is
// never read.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sitepack {

struct ByteSlice {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;

    static ByteSlice of(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    std::string_view view() const { return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)}; }
    friend bool operator==(ByteSlice a, ByteSlice b) {
        return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
    }
};

// One (key, value) pair of the bundle lists and the path maps.
struct SlicePair {
    ByteSlice key;
    ByteSlice value;
};

}  // namespace sitepack
