// The size of an open file on POSIX.
#include "platform/file_size.h"

#include <sys/stat.h>

namespace sitepack::platform {

Result<std::uint64_t> file_size(const FileHandle& file) {
    struct stat status {};
    if (::fstat(static_cast<int>(file.native()), &status) != 0) return ErrorCode::ReadFailed;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace sitepack::platform
