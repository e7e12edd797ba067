#pragma once
// Text on standard output: the address lines and the help text.

#include <string_view>

#include "base/result.h"

namespace sitepack {

// Standard output is unbuffered: the bytes go straight to the system, and a
// short write is continued until all are out. WriteFailed when they cannot be.
Status write_all_to_standard_output(std::string_view bytes);

}  // namespace sitepack
