/*
 * Turns a request target into the bytes a file key is looked up by: origin_form drops an absolute
 * form's scheme and authority, split_target cuts the path from the query, decode_path undoes
 * escapes into a caller's buffer, and tidy_path folds segments in place. Every result is a slice
 * of its input or of that buffer, so it lives only as long as they do.
 */
#include "server/request_path.h"

#include <cstring>

#include "base/number_parse.h"

namespace sitepack {
namespace {

std::optional<std::uint8_t> hex_value(std::uint8_t b) {
    const int digit = digit_value(static_cast<char>(b));
    // Only digit values 0 to 15 pass; anything digit_value maps outside that range makes the
    // escape malformed.
    if (digit < 0 || digit >= 16) return std::nullopt;
    return static_cast<std::uint8_t>(digit);
}

bool is_letter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

bool is_scheme_byte(std::uint8_t b) {
    return is_letter(b) || (b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.';
}

}  // namespace

ByteSlice origin_form(ByteSlice target) {
    // scheme "://" authority, the scheme a letter and then letters, digits,
    // "+", "-" or ".".
    if (target.size == 0 || !is_letter(target.data[0])) return target;
    std::uint64_t colon = 1;
    while (colon < target.size && is_scheme_byte(target.data[colon])) ++colon;
    if (target.size - colon < 3 || std::memcmp(target.data + colon, "://", 3) != 0) return target;
    std::uint64_t path = colon + 3;
    while (path < target.size && target.data[path] != '/' && target.data[path] != '?' && target.data[path] != '#') {
        ++path;
    }
    if (path == target.size || target.data[path] != '/') return ByteSlice::of("/");
    return {target.data + path, target.size - path};
}

TargetParts split_target(ByteSlice target) {
    std::uint64_t path_end = 0;
    while (path_end < target.size && target.data[path_end] != '?' && target.data[path_end] != '#') ++path_end;
    std::uint64_t query_end = path_end;
    if (path_end < target.size && target.data[path_end] == '?') {
        while (query_end < target.size && target.data[query_end] != '#') ++query_end;
    }
    // "/a?b#c" gives "/a" and "?b"; "/a#x?y" gives "/a" and an empty query, because that "?" lies
    // in the fragment.
    return {{target.data, path_end}, {target.data + path_end, query_end - path_end}};
}

std::optional<ByteSlice> decode_path(ByteSlice path, std::span<std::uint8_t> out) {
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < path.size; ++i) {
        std::uint8_t byte = path.data[i];
        if (byte == '%') {
            // A "%" with fewer than two bytes after it, as in "a%4", is malformed rather than
            // copied as it stands.
            if (path.size - i < 3) return std::nullopt;
            const std::optional<std::uint8_t> high = hex_value(path.data[i + 1]);
            const std::optional<std::uint8_t> low = hex_value(path.data[i + 2]);
            if (!high || !low) return std::nullopt;
            byte = static_cast<std::uint8_t>(*high << 4 | *low);
            i += 2;
        }
        // No file name holds a NUL byte, so no key does.
        if (byte == 0) return std::nullopt;
        // Checked before each write, so a result of exactly out.size() bytes still fits.
        if (written == out.size()) return std::nullopt;
        out[written++] = byte;
    }
    return ByteSlice{out.data(), written};
}

ByteSlice tidy_path(std::span<std::uint8_t> path) {
    if (path.empty() || path[0] != '/') return {path.data(), path.size()};
    // The result is built at the front of the same bytes: "/" and a segment
    // for each kept one, never longer than what has been read.
    std::size_t written = 0;
    bool ends_as_directory = false;
    std::size_t from = 1;
    for (;;) {
        std::size_t end = from;
        while (end < path.size() && path[end] != '/') ++end;
        const std::size_t length = end - from;
        const bool dot = length == 1 && path[from] == '.';
        const bool dot_dot = length == 2 && path[from] == '.' && path[from + 1] == '.';
        ends_as_directory = length == 0 || dot || dot_dot;
        if (dot_dot) {
            while (written > 0 && path[written - 1] != '/') --written;
            if (written > 0) --written;  // the "/" before the dropped segment
        } else if (!ends_as_directory) {
            // written stays below from, so this "/" lands on bytes already read and memmove
            // handles the overlap; "/a/./b/../c" ends as "/a/c".
            path[written] = '/';
            std::memmove(path.data() + written + 1, path.data() + from, length);
            written += 1 + length;
        }
        if (end == path.size()) break;
        from = end + 1;
    }
    // "/.." (nothing kept) and "/a/" (last segment empty) both end with this "/".
    if (written == 0 || ends_as_directory) path[written++] = '/';
    return {path.data(), written};
}

}  // namespace sitepack
