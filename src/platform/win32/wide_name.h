#pragma once
// Names as the program carries them to the UTF-16 that the system's calls
// take.

#include <string>
#include <string_view>

#include "base/result.h"

namespace sitepack::platform {

// A name (UTF-8, or WTF-8 where it holds an unpaired surrogate) to UTF-16;
// anything else is BadPathName.
Result<std::wstring> wide_name(std::string_view name);

}  // namespace sitepack::platform
