#pragma once
// Which compressed forms of one file are worth storing beside it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sitepack {

struct CompressedVariant {
    std::string_view suffix;  // ".gz" or ".br", appended to the file's name
    std::vector<std::uint8_t> bytes;
};

// The gzip form, then the brotli form where this build has it, each only
// where it is at most nine tenths of the file's size (it saves at least 10%).
// Fails with OutOfMemory or CompressionFailed.
Result<std::vector<CompressedVariant>> worthwhile_variants(std::span<const std::uint8_t> file);

// Whether `compressed` bytes save at least 10% of `original` bytes.
bool saves_enough(std::uint64_t compressed, std::uint64_t original);

}  // namespace sitepack
