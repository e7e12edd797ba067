// The size of an open file on Windows.
#include "platform/file_size.h"

#include <windows.h>

namespace sitepack::platform {

Result<std::uint64_t> file_size(const FileHandle& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file.native()), &size)) return ErrorCode::ReadFailed;
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace sitepack::platform
