#pragma once
// Many short byte strings (keys, names, alias values) kept in a few large
// blocks instead of one heap block each. A kept copy never moves, so slices to
// it stay valid for the arena's life, also when the arena is moved.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/byte_slice.h"
#include "base/result.h"

namespace sitepack {

class ByteArena {
public:
    // A copy of `bytes` (an empty slice for no bytes), or OutOfMemory.
    Result<ByteSlice> keep(std::string_view bytes);

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    // Longer strings get a block of their own, so that one of them does not
    // end a block that still has room.
    static constexpr std::size_t kLongest = kBlockSize / 4;

    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::uint8_t* free_ = nullptr;  // the unused end of the current block
    std::size_t free_size_ = 0;
};

}  // namespace sitepack
