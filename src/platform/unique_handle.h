#pragma once
// The owner of one operating-system handle (a socket, a file): it closes what
// it holds when it ends, so no early return leaks one. Move-only; a
// default-made or moved-from owner holds none.
//
// `Traits` gives the handle's type (`Native`), the value that means none
// (`kNone`) and `close(Native)`, implemented in each platform folder.

#include <utility>

namespace sitepack::platform {

template <typename Traits>
class UniqueHandle {
public:
    using Native = typename Traits::Native;

    UniqueHandle() = default;
    explicit UniqueHandle(Native native) : native_(native) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : native_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            native_ = other.release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool valid() const { return native_ != Traits::kNone; }
    // The platform's handle or descriptor.
    Native native() const { return native_; }
    // Gives up ownership: the handle is returned and no longer closed here.
    Native release() { return std::exchange(native_, Traits::kNone); }
    // Closes the handle now, if there is one.
    void reset() {
        if (valid()) Traits::close(release());
    }

private:
    Native native_ = Traits::kNone;
};

}  // namespace sitepack::platform
