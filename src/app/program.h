#pragma once
// Start-up: the mode choice and the two modes' preparation.

#include "base/error_code.h"

namespace sitepack {

// Runs the mode the embedded record selects and ends the process: status 0
// on success, 1 after an error report or a usage failure. Never returns.
[[noreturn]] void program_entry();

}  // namespace sitepack
