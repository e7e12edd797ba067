#pragma once
// Where the running program's loaded bytes lie in its own executable file, so
// that bytes the program carries can be sent from the file by the system.

#include <cstdint>

#include "base/result.h"

namespace sitepack::platform {

// The offset in the executable file of the byte loaded at `address`, read
// from the running image's own headers; ErrorCode::Unexpected when no part
// of the image loaded from the file holds that byte.
Result<std::uint64_t> file_offset_of_loaded_byte(const void* address);

}  // namespace sitepack::platform
