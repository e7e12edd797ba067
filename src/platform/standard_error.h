#pragma once
// Lines on standard error. Each line is written under the process-wide
// re-entrant standard-error lock through a 64-byte buffer on the writer's
// stack; a failed write skips the rest of the line and is never reported.
// Start-up and fatal lines are written at once, in order; the lines of
// failures a server survives go through a bounded queue (see
// log_survived_error).

#include <initializer_list>
#include <string_view>

#include "base/error_code.h"

namespace sitepack {

// Writes the pieces, in order, as one locked unit.
void write_standard_error_line(std::initializer_list<std::string_view> pieces);

// "error: " + name + "\n", after the survived failures already queued
// (waiting for them a bounded while).
void report_error(ErrorCode code);

// "err: " + name + "\n": a failure the server survived. The line is queued
// for a writer thread of its own and never waits for standard error; when
// the queue is full it is dropped, and the next line that gets through ends
// in " (N earlier lines dropped)" before its newline.
void log_survived_error(ErrorCode code);

// Writes the usage text unchanged and ends the process with status 1.
[[noreturn]] void usage_failure(std::string_view usage_text);

}  // namespace sitepack
