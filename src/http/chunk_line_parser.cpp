/*
 * Advances the chunk-size line parser one byte per call. The state and accumulated length persist
 * in the struct between calls. Data and Invalid absorb every later byte, so the caller must reset
 * the parser for the next line.
 */
#include "http/chunk_line_parser.h"

#include <limits>

#include "base/number_parse.h"

namespace sitepack::http {
namespace {

int hex_digit_value(std::uint8_t b) {
    const int digit = digit_value(static_cast<char>(b));
    // Only values below 16 count as digits; any other value maps to -1.
    return digit < 16 ? digit : -1;
}

}  // namespace

void ChunkLineParser::feed(std::uint8_t byte) {
    switch (state) {
        case State::Size: {
            const int digit = hex_digit_value(byte);
            if (digit >= 0) {
                // No chunk length may come near the 64-bit range: the position
                // in the chunk syntax is length + 2.
                constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
                // Keeps `length * 16 + digit` at most the maximum minus 2, so adding the trailing
                // CR LF to a length never wraps.
                if (length > (kMost - 2 - static_cast<std::uint64_t>(digit)) / 16) {
                    state = State::Invalid;
                } else {
                    length = length * 16 + static_cast<std::uint64_t>(digit);
                    has_digit = true;
                }
            } else if (!has_digit) {
                state = State::Invalid;
            } else if (byte == '\r') {
                state = State::AfterCr;
            } else if (byte == ';') {
                state = State::Extension;
            } else if (byte == ' ' || byte == '\t') {
                // Blanks after the size must lead to ';', so "5 \r\n" is invalid.
                state = State::BeforeExtension;
            } else {
                state = State::Invalid;
            }
            return;
        }
        case State::BeforeExtension:
            if (byte == ';') {
                state = State::Extension;
            } else if (byte != ' ' && byte != '\t') {
                state = State::Invalid;
            }
            return;
        case State::Extension:
            // Any other extension byte leaves the state as it is. A bare LF ends the line wrongly.
            if (byte == '\r') state = State::AfterCr;
            if (byte == '\n') state = State::Invalid;
            return;
        case State::AfterCr: state = byte == '\n' ? State::Data : State::Invalid; return;
        case State::Data:
        case State::Invalid: return;
    }
}

}  // namespace sitepack::http
