/*
 * Formats the closing summary of a pack and drives a progress line on standard error. Each figure
 * in the summary is printed with its singular or plural noun. The progress line redraws only
 * within its time limits, and clear erases whatever was drawn so that the summary starts on an
 * empty line.
 */
#include "app/packing_report.h"

#include "base/number_format.h"
#include "platform/standard_error.h"

namespace sitepack {
namespace {

// "1 file", "2 files".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    std::string text(format_decimal(count).view());
    text += ' ';
    text += count == 1 ? one : many;
    return text;
}

}  // namespace

std::string summary_line(const PackingSummary& summary) {
    std::string line = "packed " + counted(summary.files, "file", "files") + ", " +
                       counted(summary.aliases, "alias", "aliases") + ", " + counted(summary.bytes, "byte", "bytes") +
                       ", " + counted(summary.variants, "variant", "variants") + "; left out " +
                       counted(summary.left_out.dot_entries, "dot-entry", "dot-entries") + ", " +
                       counted(summary.left_out.pods, "pod", "pods") + "; wrote " + summary.output_name + ", " +
                       counted(summary.output_size, "byte", "bytes") + "\n";
    return line;
}

void ProgressLine::files_found(std::uint64_t files, std::uint64_t bytes) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn in the first second, so a quick pack never shows progress.
    if (now - start_ < std::chrono::seconds(1)) return;
    // After the first write, writes are at least 200 ms apart, which caps them at five a second.
    if (written_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    written_ = true;
    // "\r" returns to the start of the line; the closing line overwrites it.
    write_standard_error_line(
        {"\rpacking: ", counted(files, "file", "files"), " found, ", counted(bytes, "byte", "bytes"), " ", "\x1b[K"});
}

void ProgressLine::clear() {
    if (!written_) return;
    // A carriage return, then erase-to-end-of-line, leaves the cursor at the start of an empty
    // line.
    write_standard_error_line({"\r\x1b[K"});
    written_ = false;
}

}  // namespace sitepack
