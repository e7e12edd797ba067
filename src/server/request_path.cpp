#include "server/request_path.h"

#include "base/number_parse.h"

namespace sitepack {
namespace {

std::optional<std::uint8_t> hex_value(std::uint8_t b) {
    const int digit = digit_value(static_cast<char>(b));
    if (digit < 0 || digit >= 16) return std::nullopt;
    return static_cast<std::uint8_t>(digit);
}

}  // namespace

TargetParts split_target(ByteSlice target) {
    std::uint64_t path_end = 0;
    while (path_end < target.size && target.data[path_end] != '?' && target.data[path_end] != '#') ++path_end;
    std::uint64_t query_end = path_end;
    if (path_end < target.size && target.data[path_end] == '?') {
        while (query_end < target.size && target.data[query_end] != '#') ++query_end;
    }
    return {{target.data, path_end}, {target.data + path_end, query_end - path_end}};
}

std::optional<ByteSlice> decode_path(ByteSlice path, std::span<std::uint8_t> out) {
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < path.size; ++i) {
        std::uint8_t byte = path.data[i];
        if (byte == '%') {
            if (path.size - i < 3) return std::nullopt;
            const std::optional<std::uint8_t> high = hex_value(path.data[i + 1]);
            const std::optional<std::uint8_t> low = hex_value(path.data[i + 2]);
            if (!high || !low) return std::nullopt;
            byte = static_cast<std::uint8_t>(*high << 4 | *low);
            i += 2;
        }
        // No file name holds a NUL byte, so no key does.
        if (byte == 0) return std::nullopt;
        if (written == out.size()) return std::nullopt;
        out[written++] = byte;
    }
    return ByteSlice{out.data(), written};
}

}  // namespace sitepack
