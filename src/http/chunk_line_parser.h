#pragma once
// The chunk-size line of a chunked body, one byte at a time: one or more
// hexadecimal digits, then CR LF, or an extension (";", optionally after
// spaces or tabs) whose bytes are skipped up to CR LF. Anything else, an empty
// size or a bare LF included, makes the line invalid: a size that another
// reader of the same bytes could read otherwise would let a request hide in
// the body.

#include <cstdint>

namespace sitepack::http {

struct ChunkLineParser {
    enum class State : std::uint8_t {
        Size,
        Extension,
        AfterCr,
        Data,             // the line has ended: `length` data bytes follow
        BeforeExtension,  // blanks after the size; ";" must follow
        Invalid,
    };
    State state = State::Size;
    std::uint64_t length = 0;
    bool has_digit = false;

    void feed(std::uint8_t byte);
};

}  // namespace sitepack::http
