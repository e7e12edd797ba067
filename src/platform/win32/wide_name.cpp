#include "platform/win32/wide_name.h"

#include <windows.h>

namespace sitepack::platform {

Result<std::wstring> wide_name(std::string_view name) {
    if (name.empty()) return std::wstring();
    if (name.size() > 0x7FFFFFFF) return ErrorCode::BadPathName;
    const int length = static_cast<int>(name.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
    if (needed <= 0) return ErrorCode::BadPathName;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(), needed) != needed) {
        return ErrorCode::BadPathName;
    }
    return wide;
}

}  // namespace sitepack::platform
