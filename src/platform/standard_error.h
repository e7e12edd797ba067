#pragma once
// Lines on standard error. Each line is written under the process-wide
// re-entrant standard-error lock through a 64-byte buffer on the writer's
// stack; a failed write skips the rest of the line and is never reported.

#include <initializer_list>
#include <string_view>

#include "base/error_code.h"

namespace sitepack {

// Writes the pieces, in order, as one locked unit.
void write_standard_error_line(std::initializer_list<std::string_view> pieces);

// "error: " + name + "\n".
void report_error(ErrorCode code);

// "err: " + name + "\n": a failure the server survived.
void log_survived_error(ErrorCode code);

// Writes the usage text unchanged and ends the process with status 1.
[[noreturn]] void usage_failure(std::string_view usage_text);

}  // namespace sitepack
