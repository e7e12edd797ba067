/*
 * Picks a served file's content type from a fixed table by the extension of its key. key_extension
 * isolates the extension. content_type_for then scans the table in order, ignoring ASCII case, and
 * returns the first matching entry's type.
 */
#include "server/content_types.h"

#include <array>

#include "base/ascii.h"

namespace sitepack {
namespace {

struct ContentTypeEntry {
    std::string_view extension;  // lower case
    std::string_view type;
};

// Several extensions share one type, such as htm and html or jpg and jpeg; no extension appears
// twice, so the first match is the only match.
constexpr std::array kContentTypes{
    ContentTypeEntry{"html", "text/html; charset=utf-8"},
    ContentTypeEntry{"htm", "text/html; charset=utf-8"},
    ContentTypeEntry{"css", "text/css; charset=utf-8"},
    ContentTypeEntry{"js", "text/javascript; charset=utf-8"},
    ContentTypeEntry{"mjs", "text/javascript; charset=utf-8"},
    ContentTypeEntry{"json", "application/json"},
    ContentTypeEntry{"map", "application/json"},
    ContentTypeEntry{"webmanifest", "application/manifest+json"},
    ContentTypeEntry{"txt", "text/plain; charset=utf-8"},
    ContentTypeEntry{"md", "text/markdown; charset=utf-8"},
    ContentTypeEntry{"csv", "text/csv; charset=utf-8"},
    ContentTypeEntry{"xml", "application/xml"},
    ContentTypeEntry{"svg", "image/svg+xml"},
    ContentTypeEntry{"png", "image/png"},
    ContentTypeEntry{"jpg", "image/jpeg"},
    ContentTypeEntry{"jpeg", "image/jpeg"},
    ContentTypeEntry{"gif", "image/gif"},
    ContentTypeEntry{"webp", "image/webp"},
    ContentTypeEntry{"avif", "image/avif"},
    ContentTypeEntry{"ico", "image/x-icon"},
    ContentTypeEntry{"wasm", "application/wasm"},
    ContentTypeEntry{"woff", "font/woff"},
    ContentTypeEntry{"woff2", "font/woff2"},
    ContentTypeEntry{"ttf", "font/ttf"},
    ContentTypeEntry{"otf", "font/otf"},
    ContentTypeEntry{"pdf", "application/pdf"},
    ContentTypeEntry{"mp4", "video/mp4"},
    ContentTypeEntry{"webm", "video/webm"},
    ContentTypeEntry{"mp3", "audio/mpeg"},
    ContentTypeEntry{"ogg", "audio/ogg"},
    ContentTypeEntry{"wav", "audio/wav"},
    ContentTypeEntry{"zip", "application/zip"},
};

// The longest extension in the table; longer ones cannot match.
constexpr std::size_t kLongestExtension = 11;

}  // namespace

std::string_view key_extension(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    // Only the last path component counts: for "a.b/readme" the component is "readme", which has
    // no dot, so the result is empty.
    const std::string_view last = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    // "site.tar.gz" gives "gz", "file." gives empty and ".hidden" gives "hidden".
    return last.substr(dot + 1);
}

std::optional<std::string_view> content_type_for(std::string_view key) {
    const std::string_view extension = key_extension(key);
    // "webmanifest" has 11 characters, the table's longest, so any longer extension is rejected
    // without a scan; adding a longer entry needs kLongestExtension raised.
    if (extension.empty() || extension.size() > kLongestExtension) return std::nullopt;
    for (const ContentTypeEntry& entry : kContentTypes) {
        if (equals_ignoring_ascii_case(extension, entry.extension)) return entry.type;
    }
    return std::nullopt;
}

}  // namespace sitepack
