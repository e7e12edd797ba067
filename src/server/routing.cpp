#include "server/routing.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "server/content_types.h"
#include "server/request_path.h"

namespace sitepack {
namespace {

constexpr std::string_view kIndexName = "index.html";

struct FoundFile {
    ByteSlice key;    // the file map key, after the alias step
    ByteSlice bytes;  // stored bytes
};

// One alias step only: an alias value is never looked up as an alias again.
std::optional<FoundFile> find_file(const SiteMaps& maps, ByteSlice query) {
    const std::optional<ByteSlice> alias = lookup(maps.aliases, query);
    const ByteSlice key = alias ? *alias : query;
    const std::optional<ByteSlice> stored = lookup(maps.files, key);
    if (!stored) return std::nullopt;
    return FoundFile{key, *stored};
}

// Room for a decoded path and, behind it, "/index.html".
using PathScratch = std::array<std::uint8_t, kLongestRoutedPath + 1 + kIndexName.size()>;

// `path` lies at the start of `scratch`; `suffix` is written behind it.
ByteSlice extend(ByteSlice path, std::string_view suffix, PathScratch& scratch) {
    std::copy(suffix.begin(), suffix.end(), scratch.begin() + static_cast<std::ptrdiff_t>(path.size));
    return {scratch.data(), path.size + suffix.size()};
}

bool is_directory_alias(const SiteMaps& maps, ByteSlice path, PathScratch& scratch) {
    if (!lookup(maps.aliases, path)) return false;
    return find_file(maps, extend(path, "/index.html", scratch)).has_value();
}

bool ends_with_slash(ByteSlice path) { return path.size != 0 && path.data[path.size - 1] == '/'; }

// The bytes after the last "/" of a path as sent.
ByteSlice last_segment(ByteSlice path) {
    std::uint64_t from = path.size;
    while (from > 0 && path.data[from - 1] != '/') --from;
    return {path.data + from, path.size - from};
}

RouteAnswer file_answer(const FoundFile& file, const http::ParsedRequest& request) {
    RouteAnswer answer;
    answer.status = 200;
    answer.body = file.bytes;
    answer.content_type = content_type_for(file.key.view());
    answer.accepts_ranges = true;
    if (!request.range || request.if_range) return answer;
    const http::RangeSelection selection = http::select_byte_range(*request.range, file.bytes.size);
    switch (selection.verdict) {
        case http::RangeVerdict::WholeFile: return answer;
        case http::RangeVerdict::Part:
            answer.status = 206;
            answer.body = {file.bytes.data + selection.part.first, selection.part.length()};
            answer.content_range = http::ContentRange{selection.part, file.bytes.size};
            return answer;
        case http::RangeVerdict::Unsatisfiable: {
            RouteAnswer refused;
            refused.status = 416;
            refused.content_range = http::ContentRange{std::nullopt, file.bytes.size};
            return refused;
        }
    }
    return answer;
}

// A GET or HEAD that found nothing for `path` (as sent).
RouteAnswer not_found(const SiteMaps& maps, const http::ParsedRequest& request, ByteSlice path) {
    if (maps.app_fallback && last_segment(path).view().find('.') == std::string_view::npos) {
        if (const std::optional<FoundFile> index = find_file(maps, ByteSlice::of("/index.html"))) {
            return file_answer(*index, request);
        }
    }
    RouteAnswer missing;
    if (const std::optional<FoundFile> page = find_file(maps, ByteSlice::of("/404.html"))) {
        missing.body = page->bytes;
        missing.content_type = content_type_for(page->key.view());
    }
    return missing;
}

}  // namespace

RouteAnswer route(const SiteMaps& maps, const http::ParsedRequest& request) {
    switch (request.method) {
        case http::Method::Get:
        case http::Method::Head: break;
        case http::Method::Post:
        case http::Method::Put:
        case http::Method::Delete:
        case http::Method::Connect:
        case http::Method::Options:
        case http::Method::Trace:
        case http::Method::Patch: {
            RouteAnswer refused;
            refused.status = 405;
            return refused;
        }
    }

    // An absolute-form target is served by its path and query.
    const ByteSlice sent = origin_form(request.target);
    const TargetParts parts = split_target(sent);
    PathScratch scratch;
    const std::optional<ByteSlice> path = decode_path(parts.path, std::span(scratch).first(kLongestRoutedPath));

    if (path && is_directory_alias(maps, *path, scratch)) {
        RouteAnswer moved;
        moved.status = 301;
        moved.location = SlashForm{ByteSlice{}, parts.path, parts.query};
        return moved;
    }
    // The target as sent first: whatever it found before paths were decoded,
    // it still finds.
    if (const std::optional<FoundFile> file = find_file(maps, sent)) return file_answer(*file, request);
    if (!path) return not_found(maps, request, parts.path);
    if (const std::optional<FoundFile> file = find_file(maps, *path)) return file_answer(*file, request);
    if (ends_with_slash(*path)) {
        if (const std::optional<FoundFile> index = find_file(maps, extend(*path, kIndexName, scratch))) {
            return file_answer(*index, request);
        }
    }

    // Then the tidy form of the decoded path, under the same rules.
    const ByteSlice tidy = tidy_path(std::span(scratch).first(static_cast<std::size_t>(path->size)));
    if (tidy == *path) return not_found(maps, request, parts.path);
    if (is_directory_alias(maps, tidy, scratch)) {
        // The tidy path ends in a name, the last segment as sent: a reference
        // relative to the target gives the slash form without ever naming
        // another host (as a target starting with "//" would).
        RouteAnswer moved;
        moved.status = 301;
        moved.location = SlashForm{ByteSlice::of("./"), last_segment(parts.path), parts.query};
        return moved;
    }
    if (const std::optional<FoundFile> file = find_file(maps, tidy)) return file_answer(*file, request);
    if (ends_with_slash(tidy)) {
        if (const std::optional<FoundFile> index = find_file(maps, extend(tidy, kIndexName, scratch))) {
            return file_answer(*index, request);
        }
    }
    return not_found(maps, request, parts.path);
}

}  // namespace sitepack
