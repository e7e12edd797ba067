#pragma once
// The reason phrases of the response status line.

#include <cstdint>
#include <optional>

#include "base/byte_slice.h"

namespace sitepack::http {

// The phrase of a status ("OK" for 200), absent for a status without one.
std::optional<ByteSlice> reason_phrase(std::uint16_t status);

}  // namespace sitepack::http
