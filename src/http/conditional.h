#pragma once
// The validator conditions of a request, judged against the current entity
// tag of the representation that would be sent.

#include <string_view>

#include "base/byte_slice.h"
#include "http/request.h"

namespace sitepack::http {

// Whether the request's If-None-Match lines match `current` (a strong tag,
// quoted): "*", or any listed tag equal to it by weak comparison (a "W/"
// before a tag is ignored). A list that stops making sense ends where it
// does; what came before still counts. False without the field.
bool none_match_matches(const ParsedRequest& request, std::string_view current);

// Whether an If-Range value lets a range through: exactly the current strong
// tag. A weak tag, another tag or a date does not.
bool if_range_matches(ByteSlice value, std::string_view current);

}  // namespace sitepack::http
