#include "platform/win32/wide_name.h"

#include "base/wtf8.h"

namespace sitepack::platform {

// The names the directory listing gives are WTF-8 (base/wtf8.h), so a name
// holding an unpaired surrogate, valid on Windows, converts back to the very
// units it was listed with.
Result<std::wstring> wide_name(std::string_view name) {
    Result<std::u16string> units = utf16_from_wtf8(name);
    if (!units) return ErrorCode::BadPathName;
    return std::wstring(units->begin(), units->end());
}

}  // namespace sitepack::platform
