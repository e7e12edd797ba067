#pragma once
// What packing tells a person watching its terminal: progress once it has
// run for a second, and one closing line. Nothing at all when standard error
// is not a terminal: scripts rely on a successful pack printing nothing.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bundle/source_collection.h"

namespace sitepack {

// The closing line's figures.
struct PackingSummary {
    std::uint64_t files = 0;
    std::uint64_t aliases = 0;
    std::uint64_t bytes = 0;  // of the packed files
    std::uint64_t variants = 0;
    Bundle::LeftOut left_out;
    std::string output_name;
    std::uint64_t output_size = 0;
};

// "packed 3 files, 1 alias, 1234 bytes, 0 variants; left out 2 dot-entries,
// 0 pods; wrote sitepod, 1056789 bytes\n".
std::string summary_line(const PackingSummary& summary);

class ProgressLine {
public:
    // Shows anything only when `shown` (standard error is a terminal).
    explicit ProgressLine(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}

    // Rewrites the line, at most five times a second, once a second has passed.
    void files_found(std::uint64_t files, std::uint64_t bytes);
    // Clears the line, if one was written, for what follows.
    void clear();

private:
    bool shown_;
    bool written_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace sitepack
