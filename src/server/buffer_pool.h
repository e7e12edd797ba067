#pragma once
// The buffers a loop lends its connections. A connection holds one only while
// it reads a request or answers one, so a connection waiting for its next
// request costs its record alone. Buffers come in two sizes: the common one,
// and a large one that a long request head (or an answer head repeating a
// long target) borrows while it is read and answered.
//
// Buffers given back are kept for the next borrower up to a bound per size;
// beyond it they go back to the allocator, so that after a burst the memory
// can return to the system. A pool belongs to one loop and its thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sitepack {

enum class BufferSize : std::uint8_t { Common, Large };

class BufferPool;

// A borrowed buffer: it goes back to its pool when reset or destroyed.
class PooledBuffer {
public:
    PooledBuffer() = default;
    PooledBuffer(PooledBuffer&& other) noexcept;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer() { reset(); }

    // No bytes when nothing is held.
    std::span<std::uint8_t> bytes() const;
    bool held() const { return pool_ != nullptr; }
    // The size class of the buffer held.
    BufferSize size() const { return size_; }
    // Gives the buffer back (nothing when none is held).
    void reset();

private:
    friend class BufferPool;
    PooledBuffer(BufferPool& pool, std::uint8_t* data, BufferSize size) : pool_(&pool), data_(data), size_(size) {}

    BufferPool* pool_ = nullptr;
    std::uint8_t* data_ = nullptr;
    BufferSize size_ = BufferSize::Common;
};

class BufferPool {
public:
    // The common size holds nearly every request head and every answer head;
    // the large one the longest head accepted and an answer head repeating
    // its target.
    static constexpr std::size_t kCommonBytes = 4 * 1024;
    static constexpr std::size_t kLargeBytes = 33 * 1024;
    static constexpr std::size_t bytes_of(BufferSize size) {
        switch (size) {
            case BufferSize::Common: return kCommonBytes;
            case BufferSize::Large: return kLargeBytes;
        }
        return 0;
    }

    // At most this many buffers given back are kept per size.
    explicit BufferPool(std::size_t most_kept_common = 64, std::size_t most_kept_large = 8);
    // Every buffer lent must be back.
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A buffer of the size, one kept if there is one; none held when the
    // allocator has no memory left.
    PooledBuffer take(BufferSize size);

    std::size_t lent(BufferSize size) const { return shelf(size).lent; }
    std::size_t kept(BufferSize size) const { return shelf(size).kept; }

    // The bytes handed back to the allocator since the last call.
    std::size_t take_bytes_freed();

private:
    friend class PooledBuffer;
    // Kept buffers form a list through their own first bytes.
    struct Shelf {
        std::uint8_t* first_kept = nullptr;
        std::size_t kept = 0;
        std::size_t most_kept = 0;
        std::size_t lent = 0;
    };

    void give_back(std::uint8_t* data, BufferSize size);
    Shelf& shelf(BufferSize size) { return shelves_[static_cast<std::size_t>(size)]; }
    const Shelf& shelf(BufferSize size) const { return shelves_[static_cast<std::size_t>(size)]; }

    std::array<Shelf, 2> shelves_;
    std::size_t bytes_freed_ = 0;
};

}  // namespace sitepack
