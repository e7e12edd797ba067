#include "platform/standard_error.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/number_format.h"
#include "platform/process.h"
#include "platform/survived_error_queue.h"

namespace sitepack {
namespace {

// Collects bytes in a small stack buffer and hands them to standard error as
// the buffer fills. After the first failed write everything else is dropped.
class LineWriter {
public:
    void write(std::string_view bytes) {
        while (!failed_ && !bytes.empty()) {
            if (used_ == sizeof(buffer_)) flush();
            const std::size_t take = std::min(bytes.size(), sizeof(buffer_) - used_);
            std::memcpy(buffer_ + used_, bytes.data(), take);
            used_ += take;
            bytes.remove_prefix(take);
        }
    }

    void flush() {
        std::size_t sent = 0;
        while (!failed_ && sent < used_) {
            auto written = platform::write_standard_error(std::string_view(buffer_ + sent, used_ - sent));
            if (!written || *written == 0) {
                failed_ = true;
                break;
            }
            sent += *written;
        }
        used_ = 0;
    }

private:
    char buffer_[64];
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Lines of survived failures waiting for the writer: enough for a burst, few
// enough that a stalled standard error costs little memory.
constexpr std::size_t kQueuedLinesAtMost = 1024;
// How long a fatal line waits for the queued lines ahead of it.
constexpr std::chrono::milliseconds kFatalLineWaitsAtMost{2000};

void write_survived_line(const SurvivedErrorQueue::Entry& entry) {
    if (entry.dropped_before == 0) {
        write_standard_error_line({"err: ", error_name(entry.code), "\n"});
        return;
    }
    write_standard_error_line({"err: ", error_name(entry.code), " (", format_decimal(entry.dropped_before).view(),
                               " earlier lines dropped)\n"});
}

// The queue and the thread that writes it, made on first use and never
// destroyed: the writer may be blocked in a write when the process ends.
struct SurvivedErrorWriter {
    SurvivedErrorQueue queue{kQueuedLinesAtMost};
    bool running = false;

    SurvivedErrorWriter() {
        try {
            std::thread([this] {
                for (;;) {
                    write_survived_line(queue.take());
                    queue.written();
                }
            }).detach();
            running = true;
        } catch (const std::system_error&) {
            // No thread to spare: lines are written by the threads that meet
            // the failures, as they always could be.
        }
    }
};

std::once_flag writer_made;
std::atomic<SurvivedErrorWriter*> writer_made_once{nullptr};

SurvivedErrorWriter& survived_error_writer() {
    std::call_once(writer_made, [] { writer_made_once.store(new SurvivedErrorWriter(), std::memory_order_release); });
    return *writer_made_once.load(std::memory_order_acquire);
}

// Lines already queued go out before a fatal one, so the last line is the
// reason the program ended.
void wait_for_queued_lines() {
    SurvivedErrorWriter* writer = writer_made_once.load(std::memory_order_acquire);
    if (writer != nullptr && writer->running) writer->queue.wait_until_written(kFatalLineWaitsAtMost);
}

}  // namespace

void write_standard_error_line(std::initializer_list<std::string_view> pieces) {
    platform::acquire_standard_error_lock();
    LineWriter writer;
    for (std::string_view piece : pieces) writer.write(piece);
    writer.flush();
    platform::release_standard_error_lock();
}

void report_error(ErrorCode code) {
    wait_for_queued_lines();
    write_standard_error_line({"error: ", error_name(code), "\n"});
}

void log_survived_error(ErrorCode code) {
    SurvivedErrorWriter& writer = survived_error_writer();
    if (!writer.running) {
        write_survived_line({code, 0});
        return;
    }
    writer.queue.push(code);
}

void usage_failure(std::string_view usage_text) {
    write_standard_error_line({usage_text});
    platform::end_process(1);
}

}  // namespace sitepack
