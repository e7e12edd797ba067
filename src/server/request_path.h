#pragma once
// From a request target to the path that names a file: the target's parts and
// the decoding of its percent-escapes. Pure: no I/O, no allocation.

#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_slice.h"

namespace sitepack {

// The parts of a request target, slices of it.
struct TargetParts {
    ByteSlice path;   // up to the first "?" or "#", or the whole target
    ByteSlice query;  // from that "?" (included) up to a "#" or the end; empty when there is none
};

// The origin form of a target: for an absolute form ("http://host/a?b", any
// scheme) the part from the path on ("/a?b"), or "/" when the authority is
// followed by no path; every other target as it is.
ByteSlice origin_form(ByteSlice target);

// Splits a target as sent. A fragment ("#" and what follows) belongs to
// neither part: browsers never send one, but a client might.
TargetParts split_target(ByteSlice target);

// Decodes the percent-escapes of `path` ("%" and two hexadecimal digits of
// either case) into `out` and returns the decoded bytes, a slice of `out`.
// Every other byte, "+" and "/" included, stays as it is, and "%2F" gives a
// "/" like any escape. Absent when an escape is malformed ("%" not followed
// by two hexadecimal digits), when the result would hold a NUL byte, or when
// it does not fit `out`.
std::optional<ByteSlice> decode_path(ByteSlice path, std::span<std::uint8_t> out);

// Tidies a decoded path that starts with "/", in place, and returns the
// result, a slice of the same bytes (never longer): empty segments ("//")
// and "." segments are dropped, and ".." drops the segment before it but
// never goes above the root. When the last segment is empty, "." or "..",
// the result ends with "/" (it names a directory). A path that does not
// start with "/" is returned unchanged.
ByteSlice tidy_path(std::span<std::uint8_t> path);

}  // namespace sitepack
