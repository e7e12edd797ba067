#pragma once
// Process-level operations: the command line, the console streams, ending the
// process, interface names and the standard-error lock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sitepack::platform {

// The process's command line as the platform delivers it: Windows hands over
// one unsplit UTF-16 text (the program splits it itself), POSIX an argument
// vector.
struct CommandLine {
    bool already_split = false;
    std::u16string unsplit;              // when !already_split
    std::vector<std::string> arguments;  // when already_split, program name first
};
CommandLine process_command_line();

// One write call to the console stream; returns the count taken (may be
// short). A failure is WriteFailed.
Result<std::size_t> write_standard_output(std::string_view bytes);
Result<std::size_t> write_standard_error(std::string_view bytes);

// Ends the process at once with the status; never returns.
[[noreturn]] void end_process(int status);

// The index of the network interface with this name, 0 when there is none.
std::uint32_t interface_name_to_index(const char* zero_terminated_name);

// Process-wide re-entrant lock around every line written to standard error.
void acquire_standard_error_lock();
void release_standard_error_lock();

void sleep_milliseconds(std::uint32_t milliseconds);

// Whether standard error is a terminal a person watches (progress is shown
// there) rather than a file or a pipe a script reads.
bool standard_error_is_terminal();

// From now on a request to stop (SIGTERM or SIGINT; on Windows Ctrl-C,
// Ctrl-Break or the console's close) calls `on_first` once, on a thread of
// its own, and a second request ends the process at once, as the request
// would have without this. Call it before any other thread is started: on
// POSIX the requests are kept from every thread but the one that waits for
// them. A console that closes ends the process once on_first's work has had
// the few seconds the system grants. SystemResources when nothing can watch.
Status watch_stop_requests(std::function<void()> on_first);

}  // namespace sitepack::platform
