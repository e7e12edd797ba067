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

}  // namespace sitepack
