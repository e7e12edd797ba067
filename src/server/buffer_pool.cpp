/*
 * Lends fixed-size buffers and takes them back: take pops a kept buffer from its shelf or
 * allocates a new one, and a PooledBuffer's reset or destructor hands it to give_back, which keeps
 * it up to the shelf's bound or frees it and counts the bytes. A held PooledBuffer is marked by a
 * non-null pool pointer; moves pass that pointer on and clear the source, so each buffer is given
 * back once.
 */
#include "server/buffer_pool.h"

#include <cstring>
#include <new>
#include <utility>

namespace sitepack {

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        pool_ = std::exchange(other.pool_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = other.size_;
    }
    return *this;
}

std::span<std::uint8_t> PooledBuffer::bytes() const {
    if (pool_ == nullptr) return {};
    return {data_, BufferPool::bytes_of(size_)};
}

void PooledBuffer::reset() {
    if (pool_ == nullptr) return;
    std::exchange(pool_, nullptr)->give_back(std::exchange(data_, nullptr), size_);
}

BufferPool::BufferPool(std::size_t most_kept_common, std::size_t most_kept_large) {
    shelf(BufferSize::Common).most_kept = most_kept_common;
    shelf(BufferSize::Large).most_kept = most_kept_large;
}

BufferPool::~BufferPool() {
    for (Shelf& shelf : shelves_) {
        while (shelf.first_kept != nullptr) {
            std::uint8_t* next = nullptr;
            std::memcpy(&next, shelf.first_kept, sizeof(next));
            delete[] shelf.first_kept;
            shelf.first_kept = next;
        }
    }
}

PooledBuffer BufferPool::take(BufferSize size) {
    Shelf& from = shelf(size);
    std::uint8_t* data = from.first_kept;
    if (data != nullptr) {
        // The next link lives in the buffer's first bytes; memcpy reads it without assuming the
        // byte array is aligned for a pointer.
        std::memcpy(&from.first_kept, data, sizeof(data));
        --from.kept;
    } else {
        // Left uninitialised: a page is touched only when bytes land on it.
        data = new (std::nothrow) std::uint8_t[bytes_of(size)];
        if (data == nullptr) return {};
    }
    ++from.lent;
    return PooledBuffer(*this, data, size);
}

void BufferPool::give_back(std::uint8_t* data, BufferSize size) {
    Shelf& to = shelf(size);
    --to.lent;
    // With most_kept 8 and 8 large buffers already kept, the ninth one given back is deleted and
    // bytes_freed_ grows by 33792.
    if (to.kept < to.most_kept) {
        std::memcpy(data, &to.first_kept, sizeof(data));
        to.first_kept = data;
        ++to.kept;
        return;
    }
    delete[] data;
    bytes_freed_ += bytes_of(size);
}

std::size_t BufferPool::take_bytes_freed() { return std::exchange(bytes_freed_, 0); }

}  // namespace sitepack
