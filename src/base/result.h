#pragma once
// Failures are values: an operation returns either its result or an ErrorCode.
//
//   Result<std::size_t> r = read_some(...);
//   if (!r) return r.error();
//   use(*r);

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error_code.h"

namespace sitepack {

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    Result(ErrorCode error) : error_(error) {}     // NOLINT: implicit on purpose

    explicit operator bool() const { return value_.has_value(); }
    bool ok() const { return value_.has_value(); }

    ErrorCode error() const {
        assert(!value_.has_value());
        return error_;
    }

    T& value() & { assert(value_); return *value_; }
    const T& value() const& { assert(value_); return *value_; }
    T&& value() && { assert(value_); return std::move(*value_); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::optional<T> value_;
    ErrorCode error_ = ErrorCode::Unexpected;
};

// An operation with no result value: success, or an ErrorCode.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(ErrorCode error) : error_(static_cast<std::uint16_t>(error)) {}  // NOLINT: implicit on purpose

    static Status success() { return Status(); }

    explicit operator bool() const { return error_ == 0; }
    bool ok() const { return error_ == 0; }
    ErrorCode error() const {
        assert(error_ != 0);
        return static_cast<ErrorCode>(error_);
    }

private:
    std::uint16_t error_ = 0;
};

}  // namespace sitepack
