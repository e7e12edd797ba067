#pragma once
// Names as the program carries them to the UTF-16 that the system's calls
// take.

#include <string>
#include <string_view>

#include "base/result.h"

namespace sitepack::platform {

// UTF-8 name to UTF-16; a name that is not UTF-8 is BadPathName.
Result<std::wstring> wide_name(std::string_view name);

}  // namespace sitepack::platform
