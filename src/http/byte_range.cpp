/*
 * Reads a "range" value in stages: the unit before '=', the single element of the range set, then
 * its two positions around '-'. Every syntax problem falls back to the whole file.
 */
#include "http/byte_range.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"

namespace sitepack::http {
namespace {

ByteSlice sub(ByteSlice s, std::uint64_t from, std::uint64_t to) { return {s.data + from, to - from}; }

bool is_blank(std::uint8_t b) { return b == ' ' || b == '\t'; }

ByteSlice trim_blanks(ByteSlice s) {
    std::uint64_t from = 0;
    std::uint64_t to = s.size;
    while (from < to && is_blank(s.data[from])) ++from;
    while (to > from && is_blank(s.data[to - 1])) --to;
    return sub(s, from, to);
}

bool is_bytes_unit(ByteSlice unit) { return equals_ignoring_ascii_case(unit.view(), "bytes"); }

// A run of one or more decimal digits. A number beyond 64 bits stands for the
// largest one: as a position it lies past the end of any file, as a suffix
// length it covers all of it.
std::optional<std::uint64_t> parse_position(ByteSlice digits) {
    if (digits.size == 0) return std::nullopt;
    std::uint64_t number = 0;
    for (std::uint64_t i = 0; i < digits.size; ++i) {
        const std::uint8_t b = digits.data[i];
        if (b < '0' || b > '9') return std::nullopt;
        const std::uint64_t digit = b - '0';
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        // Saturates instead of wrapping. For example, "99999999999999999999" becomes the 64-bit
        // maximum, never a small wrapped number.
        number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
    }
    return number;
}

// The one range element of a range set, absent when there are none or more.
std::optional<ByteSlice> single_element(ByteSlice set) {
    std::optional<ByteSlice> found;
    std::uint64_t start = 0;
    // The pass at `i == set.size` acts as a closing comma for the last element. Empty elements are
    // skipped, so " , 0-5 ," yields "0-5", while "0-5,7-9" yields none.
    for (std::uint64_t i = 0; i <= set.size; ++i) {
        if (i < set.size && set.data[i] != ',') continue;
        const ByteSlice element = trim_blanks(sub(set, start, i));
        start = i + 1;
        if (element.size == 0) continue;
        if (found) return std::nullopt;
        found = element;
    }
    return found;
}

}  // namespace

RangeSelection select_byte_range(ByteSlice value, std::uint64_t size) {
    constexpr RangeSelection kWholeFile{RangeVerdict::WholeFile, {}};
    constexpr RangeSelection kUnsatisfiable{RangeVerdict::Unsatisfiable, {}};

    // A value without '=' has no unit and therefore no range.
    const std::uint8_t* equals = std::find(value.data, value.data + value.size, '=');
    if (equals == value.data + value.size) return kWholeFile;
    const std::uint64_t unit_length = static_cast<std::uint64_t>(equals - value.data);
    if (!is_bytes_unit(sub(value, 0, unit_length))) return kWholeFile;

    const std::optional<ByteSlice> element = single_element(sub(value, unit_length + 1, value.size));
    if (!element) return kWholeFile;
    const std::uint8_t* dash = std::find(element->data, element->data + element->size, '-');
    // The first '-' splits the element, so "5-3-2" has last text "3-2", which fails to parse.
    if (dash == element->data + element->size) return kWholeFile;
    const std::uint64_t dash_at = static_cast<std::uint64_t>(dash - element->data);
    const ByteSlice first_text = sub(*element, 0, dash_at);
    const ByteSlice last_text = sub(*element, dash_at + 1, element->size);

    if (first_text.size == 0) {
        // "-N": the last N bytes.
        const std::optional<std::uint64_t> suffix = parse_position(last_text);
        if (!suffix) return kWholeFile;
        // Checked before the size, so "-0" is Unsatisfiable even on an empty file.
        if (*suffix == 0) return kUnsatisfiable;
        if (size == 0) return kWholeFile;
        // File size 100: "-30" gives bytes 70 to 99, and "-500" is clipped to 0 to 99.
        const std::uint64_t length = std::min(*suffix, size);
        return {RangeVerdict::Part, {size - length, size - 1}};
    }

    const std::optional<std::uint64_t> first = parse_position(first_text);
    if (!first) return kWholeFile;
    // "A-" has no last position; the maximum is clipped to the file's last byte below.
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (last_text.size != 0) {
        const std::optional<std::uint64_t> given = parse_position(last_text);
        if (!given || *given < *first) return kWholeFile;
        last = *given;
    }
    // Size 100: "200-300" is Unsatisfiable, and "10-500" gives bytes 10 to 99.
    if (*first >= size) return kUnsatisfiable;
    return {RangeVerdict::Part, {*first, std::min(last, size - 1)}};
}

}  // namespace sitepack::http
