/*
 * Judges If-None-Match and If-Range against the current quoted tag. If-None-Match values are
 * walked tag by tag across every line of the field, and If-Range is compared byte for byte.
 */
#include "http/conditional.h"

#include <cstring>

namespace sitepack::http {
namespace {

bool is_list_blank(std::uint8_t b) { return b == ' ' || b == '\t' || b == ','; }

// Whether one If-None-Match line value lists a tag that matches; a value
// that stops being a list of tags matches nothing from there on.
bool value_matches(ByteSlice value, std::string_view current) {
    std::uint64_t at = 0;
    for (;;) {
        while (at < value.size && is_list_blank(value.data[at])) ++at;
        if (at == value.size) return false;
        if (value.data[at] == '*') return true;
        // Dropping "W/" makes the comparison weak: W/"a" matches "a".
        if (value.size - at >= 2 && value.data[at] == 'W' && value.data[at + 1] == '/') at += 2;
        if (at == value.size || value.data[at] != '"') return false;
        // An opening quote with no closing one ends the list here.
        const void* close = std::memchr(value.data + at + 1, '"', value.size - at - 1);
        if (close == nullptr) return false;
        const std::uint64_t end = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(close) - value.data) + 1;
        // Compared with its quotes, since `current` is quoted too.
        if (ByteSlice{value.data + at, end - at}.view() == current) return true;
        at = end;
    }
}

}  // namespace

bool none_match_matches(const ParsedRequest& request, std::string_view current) {
    bool matched = false;
    for_each_field_value(request.head, "if-none-match", request.if_none_match, [&](ByteSlice value) {
        matched = value_matches(value, current);
        // Returning false stops the walk at the first matching line, so `matched` stays true.
        // Otherwise the last line's false remains.
        return !matched;
    });
    return matched;
}

bool if_range_matches(ByteSlice value, std::string_view current) { return value.view() == current; }

}  // namespace sitepack::http
