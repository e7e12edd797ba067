// Process-level operations on Windows.
#include "platform/process.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace sitepack::platform {

CommandLine process_command_line() {
    // The UTF-16 command line of the process parameters, unsplit: the program
    // applies its own splitting rules.
    CommandLine line;
    const wchar_t* text = GetCommandLineW();
    if (text != nullptr) {
        for (; *text != 0; ++text) line.unsplit.push_back(static_cast<char16_t>(*text));
    }
    return line;
}

static Result<std::size_t> write_handle(DWORD which, std::string_view bytes) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ErrorCode::WriteFailed;
    const DWORD chunk = bytes.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return ErrorCode::WriteFailed;
    return static_cast<std::size_t>(written);
}

Result<std::size_t> write_standard_output(std::string_view bytes) { return write_handle(STD_OUTPUT_HANDLE, bytes); }
Result<std::size_t> write_standard_error(std::string_view bytes) { return write_handle(STD_ERROR_HANDLE, bytes); }

void end_process(int status) { ExitProcess(static_cast<UINT>(status)); }

std::uint32_t interface_name_to_index(const char* zero_terminated_name) {
    return if_nametoindex(zero_terminated_name);
}

namespace {
// Re-entrant on top of a slim reader/writer lock: the owning thread's id (all
// bits set while free) and a recursion count.
SRWLOCK standard_error_lock = SRWLOCK_INIT;
volatile DWORD standard_error_owner = 0xFFFFFFFFu;
DWORD standard_error_depth = 0;
}  // namespace

void acquire_standard_error_lock() {
    const DWORD self = GetCurrentThreadId();
    if (standard_error_owner == self) {
        ++standard_error_depth;
        return;
    }
    AcquireSRWLockExclusive(&standard_error_lock);
    standard_error_owner = self;
    standard_error_depth = 1;
}

void release_standard_error_lock() {
    if (--standard_error_depth == 0) {
        standard_error_owner = 0xFFFFFFFFu;
        ReleaseSRWLockExclusive(&standard_error_lock);
    }
}

void sleep_milliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace sitepack::platform
