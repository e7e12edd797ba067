#pragma once
// Finds where a request head ends: the shortest prefix of the received bytes
// that ends with CR LF CR LF or with LF LF, however the bytes are split
// between feeds.

#include <cstddef>
#include <cstdint>
#include <span>

namespace sitepack::http {

// The longest tail of the bytes seen so far that could still begin a
// terminator. The numbers are the rows of the scanner's transition table.
enum class ScannerState : std::uint8_t {
    Start = 0,
    AfterLf = 1,
    AfterCr = 2,
    AfterCrLf = 3,
    AfterCrLfCr = 4,
    Finished = 5,
};

// One step of the byte table.
ScannerState scanner_step(ScannerState state, std::uint8_t byte);

// Feeds `bytes` and returns how many belong to the head: up to and including
// the byte that finished it, or all of them when it is not finished yet (0
// when fed in the finished state). Skips blocks free of CR and LF whole.
std::size_t scanner_feed(ScannerState& state, std::span<const std::uint8_t> bytes);

// The same result, one table step per byte (the reference the block path must
// agree with).
std::size_t scanner_feed_bytewise(ScannerState& state, std::span<const std::uint8_t> bytes);

}  // namespace sitepack::http
