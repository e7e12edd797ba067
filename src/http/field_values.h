#pragma once
// A field that may come on several lines, whose values together are one
// comma-separated list (If-None-Match, Accept-Encoding), read without copying:
// the parser keeps the first line's value and whether more followed; the
// rare repeated field is found again in the head.

#include <optional>
#include <string_view>

#include "base/byte_slice.h"

namespace sitepack::http {

struct ListField {
    std::optional<ByteSlice> first;  // the first line's value, blanks around it removed
    bool repeated = false;           // more lines with the same name follow
};

// Calls `visit(ByteSlice value)` for the value of every line named `name`
// (any ASCII case) in `head`, a head the parser accepted, in order, each with
// its surrounding blanks removed. Stops early when `visit` returns false.
template <typename Visit>
void for_each_field_value(ByteSlice head, std::string_view name, const ListField& field, Visit visit);

namespace field_values_detail {
// The value of the header line `line` when it is named `name`.
std::optional<ByteSlice> value_if_named(ByteSlice line, std::string_view name);
// The line starting at `at` in `head` (without CR LF) and where the next starts.
ByteSlice line_at(ByteSlice head, std::uint64_t at, std::uint64_t& next);
}  // namespace field_values_detail

template <typename Visit>
void for_each_field_value(ByteSlice head, std::string_view name, const ListField& field, Visit visit) {
    if (!field.first) return;
    if (!field.repeated) {
        visit(*field.first);
        return;
    }
    std::uint64_t at = 0;
    std::uint64_t next = 0;
    // An empty line before the request line, then the request line.
    if (field_values_detail::line_at(head, at, next).size == 0) at = next;
    field_values_detail::line_at(head, at, next);
    for (at = next; at < head.size; at = next) {
        const ByteSlice line = field_values_detail::line_at(head, at, next);
        if (line.size == 0) return;
        if (const std::optional<ByteSlice> value = field_values_detail::value_if_named(line, name)) {
            if (!visit(*value)) return;
        }
    }
}

}  // namespace sitepack::http
