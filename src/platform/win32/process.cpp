// Process-level operations on Windows.
#include "platform/process.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <new>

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

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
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

// Ends the process without the detach notifications that ExitProcess sends
// to every module: under Wine a packer was seen, now and then, to fault in a
// thread other than its own after it was done, printing a crash line beside
// a successful status. Everything the program writes is written and closed
// by the time it ends, so nothing waits for those notifications.
void end_process(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // not reached
}

std::uint32_t interface_name_to_index(const char* zero_terminated_name) { return if_nametoindex(zero_terminated_name); }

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

namespace {

std::function<void()>* stop_request_action = nullptr;
volatile LONG stop_requests_seen = 0;

// Runs on a thread the system starts for each console event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    // A second request ends the process at once, with the status an
    // unhandled Ctrl-C gives.
    if (InterlockedIncrement(&stop_requests_seen) > 1) ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    (*stop_request_action)();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends as soon as this returns: give the answers in
        // flight the while the system allows before it ends the process.
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

Status watch_stop_requests(std::function<void()> on_first) {
    // Kept for the life of the process: the handler may run at any time.
    stop_request_action = new (std::nothrow) std::function<void()>(std::move(on_first));
    if (stop_request_action == nullptr) return ErrorCode::OutOfMemory;
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) return ErrorCode::SystemResources;
    return {};
}

}  // namespace sitepack::platform
