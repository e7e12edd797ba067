#pragma once
// The part of a file that a "range" request header asks for, judged against
// the file's size. Pure: no I/O, no allocation.

#include <cstdint>
#include <optional>

#include "base/byte_slice.h"

namespace sitepack::http {

// Bytes `first` to `last` of a file, both included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return last - first + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeVerdict : std::uint8_t {
    WholeFile,      // no range to honour: the whole file, status 200
    Part,           // one satisfiable range: that part, status 206
    Unsatisfiable,  // nothing of the file is asked for: status 416
};

struct RangeSelection {
    RangeVerdict verdict = RangeVerdict::WholeFile;
    ByteRange part;  // for Part
};

// What a "content-range" line says: "bytes FIRST-LAST/SIZE" for a part sent,
// "bytes */SIZE" when no part is (an unsatisfiable range).
struct ContentRange {
    std::optional<ByteRange> part;
    std::uint64_t size = 0;
};

// Judges a "range" header value against a file of `size` bytes. Only one range
// in the unit "bytes" (any case) is honoured: "bytes=A-B" with B clipped to
// the last byte, "bytes=A-", and "bytes=-N" for the last N bytes; blanks
// around the range and empty list elements are allowed. WholeFile for a value
// that is not byte-range syntax (B before A included), for another unit and
// for more than one range, all of which may be ignored. Unsatisfiable when A
// is at or past the end of the file, or N is 0. An empty file has no part to
// send, so a suffix range on it is WholeFile.
RangeSelection select_byte_range(ByteSlice value, std::uint64_t size);

}  // namespace sitepack::http
