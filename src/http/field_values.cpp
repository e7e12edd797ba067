/*
 * Finds header lines in a head by walking CR LF-delimited lines and matching each name
 * case-insensitively. Trimmed values are returned as slices into the head.
 */
#include "http/field_values.h"

#include <cstring>

#include "base/ascii.h"

namespace sitepack::http::field_values_detail {

std::optional<ByteSlice> value_if_named(ByteSlice line, std::string_view name) {
    // The colon must follow the name directly, so "etag :" is not a line named "etag".
    if (line.size <= name.size() || line.data[name.size()] != ':') return std::nullopt;
    if (!equals_ignoring_ascii_case(ByteSlice{line.data, name.size()}.view(), name)) return std::nullopt;
    std::uint64_t from = name.size() + 1;
    std::uint64_t to = line.size;
    while (from < to && (line.data[from] == ' ' || line.data[from] == '\t')) ++from;
    while (to > from && (line.data[to - 1] == ' ' || line.data[to - 1] == '\t')) --to;
    return ByteSlice{line.data + from, to - from};
}

ByteSlice line_at(ByteSlice head, std::uint64_t at, std::uint64_t& next) {
    // An accepted head ends every line, its last one empty, with CR LF.
    const void* cr = at < head.size ? std::memchr(head.data + at, '\r', head.size - at) : nullptr;
    const std::uint64_t end =
        cr ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(cr) - head.data) : head.size;
    // Skips the CR LF. Without a CR, `next` lands past the head's end, which stops the caller's
    // loop.
    next = end + 2;
    return {head.data + at, end - at};
}

}  // namespace sitepack::http::field_values_detail
