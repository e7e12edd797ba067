#include "platform/standard_error.h"

#include <cstring>

#include "platform/process.h"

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

}  // namespace

void write_standard_error_line(std::initializer_list<std::string_view> pieces) {
    platform::acquire_standard_error_lock();
    LineWriter writer;
    for (std::string_view piece : pieces) writer.write(piece);
    writer.flush();
    platform::release_standard_error_lock();
}

void report_error(ErrorCode code) { write_standard_error_line({"error: ", error_name(code), "\n"}); }

void log_survived_error(ErrorCode code) { write_standard_error_line({"err: ", error_name(code), "\n"}); }

void usage_failure(std::string_view usage_text) {
    write_standard_error_line({usage_text});
    platform::end_process(1);
}

}  // namespace sitepack
