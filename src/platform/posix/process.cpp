// Process-level operations on POSIX.
#include "platform/process.h"

#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

namespace sitepack::platform {

CommandLine process_command_line() {
    // The argument vector as the kernel recorded it, without needing main's argv.
    CommandLine line;
    line.already_split = true;
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr) return line;
    std::string current;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == 0) {
            line.arguments.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    std::fclose(file);
    return line;
}

static Result<std::size_t> write_descriptor(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno != EINTR) return ErrorCode::WriteFailed;
    }
}

Result<std::size_t> write_standard_output(std::string_view bytes) { return write_descriptor(1, bytes); }
Result<std::size_t> write_standard_error(std::string_view bytes) { return write_descriptor(2, bytes); }

void end_process(int status) { std::_Exit(status); }

std::uint32_t interface_name_to_index(const char* zero_terminated_name) {
    return ::if_nametoindex(zero_terminated_name);
}

namespace {
pthread_mutex_t standard_error_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

bool standard_error_is_terminal() { return isatty(2) == 1; }

void acquire_standard_error_lock() { pthread_mutex_lock(&standard_error_lock); }
void release_standard_error_lock() { pthread_mutex_unlock(&standard_error_lock); }

void sleep_milliseconds(std::uint32_t milliseconds) {
    timespec duration{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {}
}

Status watch_stop_requests(std::function<void()> on_first) {
    // The requests wait, blocked in every thread (threads started later
    // inherit the mask), until the watching thread takes them with sigwait:
    // what runs on a request is ordinary code, not a signal handler.
    sigset_t requests;
    sigemptyset(&requests);
    sigaddset(&requests, SIGTERM);
    sigaddset(&requests, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &requests, nullptr) != 0) return ErrorCode::SystemResources;
    try {
        std::thread([requests, on_first = std::move(on_first)] {
            int signal_number = 0;
            while (sigwait(&requests, &signal_number) != 0) {}
            on_first();
            while (sigwait(&requests, &signal_number) != 0) {}
            // The second request ends the process as it would have without
            // this: by the signal's default action.
            ::signal(signal_number, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
            ::raise(signal_number);
            std::_Exit(128 + signal_number);
        }).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
        return ErrorCode::SystemResources;
    }
    return {};
}

}  // namespace sitepack::platform
