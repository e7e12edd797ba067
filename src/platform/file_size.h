#pragma once
// The size of an open file, for writers that must announce a length before
// they copy the file's bytes (an archive's entry header).

#include <cstdint>

#include "base/result.h"
#include "platform/files.h"

namespace sitepack::platform {

// The file's size in bytes now; ReadFailed when the system cannot say.
Result<std::uint64_t> file_size(const FileHandle& file);

}  // namespace sitepack::platform
