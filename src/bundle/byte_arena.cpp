/*
 * Copies byte strings into storage the arena owns. A long string gets its own allocation of
 * exactly its size. A short one is cut from the free tail of the current block, and a new block
 * opens when the tail is too small.
 */
#include "bundle/byte_arena.h"

#include <cstring>
#include <new>

namespace sitepack {

Result<ByteSlice> ByteArena::keep(std::string_view bytes) {
    if (bytes.empty()) return ByteSlice{};
    std::uint8_t* copy = nullptr;
    if (bytes.size() > kLongest) {
        std::unique_ptr<std::uint8_t[]> own(new (std::nothrow) std::uint8_t[bytes.size()]);
        if (!own) return ErrorCode::OutOfMemory;
        copy = own.get();
        blocks_.push_back(std::move(own));
    } else {
        // The old block's unused tail is given up, but blocks_ still owns that block.
        if (bytes.size() > free_size_) {
            std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kBlockSize]);
            if (!block) return ErrorCode::OutOfMemory;
            free_ = block.get();
            free_size_ = kBlockSize;
            blocks_.push_back(std::move(block));
        }
        copy = free_;
        free_ += bytes.size();
        free_size_ -= bytes.size();
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    return ByteSlice{copy, bytes.size()};
}

}  // namespace sitepack
