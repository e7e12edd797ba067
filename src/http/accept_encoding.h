#pragma once
// What a request's Accept-Encoding lines allow of the content codings this
// server can send: the stored "br" and "gzip" variants of a file, and the
// file itself ("identity").

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/request.h"

namespace sitepack::http {

// Q-values in thousandths (1000 is q=1); 0 refuses the coding.
struct AcceptedCodings {
    std::uint16_t identity = 1000;
    std::uint16_t br = 0;
    std::uint16_t gzip = 0;

    friend bool operator==(const AcceptedCodings&, const AcceptedCodings&) = default;
};

// Without the field only identity is sent (the client may not know any
// coding). With it: each listed coding (any case; "x-gzip" is gzip) gets its
// q-value ("q=1" when none is given); "*" gives its q-value to every coding
// not listed; identity stays acceptable unless it is given q=0 or "*;q=0"
// leaves it out. A coding listed twice keeps its highest q-value. An element
// whose q-value is not one ("q=2", "q=0.5x") is ignored.
AcceptedCodings accepted_codings(const ParsedRequest& request);

// The representations a file can be sent as.
enum class StoredCoding : std::uint8_t { Identity, Br, Gzip };

// "br" or "gzip" as the content-encoding line names them; absent for identity.
std::optional<std::string_view> content_coding_name(StoredCoding coding);

// The sizes of a file and of the variants stored beside it (absent: none).
struct StoredSizes {
    std::uint64_t identity = 0;
    std::optional<std::uint64_t> br;
    std::optional<std::uint64_t> gzip;
};

// The representation to send: the smallest one the request admits (q above
// 0); between equal sizes the higher q-value, then identity, br, gzip in that
// order. When it admits none, identity all the same.
StoredCoding choose_coding(const StoredSizes& sizes, const AcceptedCodings& accepted);

}  // namespace sitepack::http
