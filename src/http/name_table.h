#pragma once
// A small read-only table of (name, member) pairs sorted by name length with a
// start index per length: a probe is compared only with the names of its own
// length, byte for byte, case-sensitively.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_slice.h"

namespace sitepack::http {

template <typename Member>
struct NameEntry {
    std::string_view name;
    Member member;
};

template <typename Member, std::size_t Count, std::size_t MaxLength>
class NameTable {
public:
    // `entries` must be sorted by name length.
    constexpr explicit NameTable(const std::array<NameEntry<Member>, Count>& entries) : entries_(entries) {
        for (std::size_t length = 0; length <= MaxLength + 1; ++length) {
            std::size_t first = 0;
            while (first < Count && entries_[first].name.size() < length) ++first;
            start_[length] = first;
        }
    }

    constexpr std::optional<Member> find(ByteSlice probe) const {
        if (probe.size > MaxLength) return std::nullopt;
        const std::string_view text = probe.view();
        for (std::size_t i = start_[text.size()]; i < start_[text.size() + 1]; ++i) {
            if (entries_[i].name == text) return entries_[i].member;
        }
        return std::nullopt;
    }

private:
    std::array<NameEntry<Member>, Count> entries_;
    std::array<std::size_t, MaxLength + 2> start_{};
};

}  // namespace sitepack::http
