#pragma once
// Failures are values: an operation returns either its result or an ErrorCode.
//
//   Result<std::size_t> read_twice(...) {
//       const std::size_t first = TRY(read_some(...));   // returns the error upward
//       TRY(flush(...));                                  // a Status: nothing to keep
//       return first + TRY(read_some(...));
//   }
//
// Reading the value of a failed result, or the error of a successful one, is a
// broken invariant, not a failure: it ends the process in every build.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/error_code.h"

namespace sitepack {

// Ends the process at an access that the result's state forbids.
[[noreturn]] inline void result_access_fault() { std::abort(); }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    Result(ErrorCode error) : error_(error) {}     // NOLINT: implicit on purpose

    explicit operator bool() const { return value_.has_value(); }
    bool ok() const { return value_.has_value(); }

    ErrorCode error() const {
        if (value_) result_access_fault();
        return error_;
    }

    T& value() & { return checked(); }
    const T& value() const& { return checked(); }
    T&& value() && { return std::move(checked()); }
    // The value moved out; what TRY yields.
    T release_value() { return std::move(checked()); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    T& checked() {
        if (!value_) result_access_fault();
        return *value_;
    }
    const T& checked() const {
        if (!value_) result_access_fault();
        return *value_;
    }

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
        if (error_ == 0) result_access_fault();
        return static_cast<ErrorCode>(error_);
    }
    // Nothing to yield: lets TRY take a Status like a Result.
    void release_value() const {}

private:
    std::uint16_t error_ = 0;
};

}  // namespace sitepack

// Evaluates a Result or Status expression; on failure returns its ErrorCode
// from the enclosing function (whose Result, Status or ErrorCode return type
// takes it), otherwise yields the value (nothing for a Status). The
// expression must be a temporary: its value is moved out.
#define TRY(expression)                                                   \
    ({                                                                    \
        auto&& sitepack_try_outcome_ = (expression);                      \
        if (!sitepack_try_outcome_) return sitepack_try_outcome_.error(); \
        sitepack_try_outcome_.release_value();                            \
    })
