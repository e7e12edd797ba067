#include "server/routing.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "http/accept_encoding.h"
#include "http/conditional.h"
#include "server/content_types.h"
#include "server/request_path.h"

namespace sitepack {
namespace {

constexpr std::string_view kIndexName = "index.html";

struct FoundFile {
    ByteSlice key;           // the file map key, after the alias step
    ByteSlice bytes;         // stored bytes
    std::uint32_t position;  // in the file map
};

// One alias step only: an alias value is never looked up as an alias again.
std::optional<FoundFile> find_file(const SiteMaps& maps, ByteSlice query) {
    const std::optional<ByteSlice> alias = lookup(maps.aliases, query);
    const ByteSlice key = alias ? *alias : query;
    const std::optional<std::uint32_t> position = lookup_position(maps.files, key);
    if (!position) return std::nullopt;
    return FoundFile{key, maps.files.map.value(*position), *position};
}

// The variant stored beside a file as its key + `suffix`, when there is one.
std::optional<FoundFile> find_variant(const SiteMaps& maps, ByteSlice key, std::string_view suffix) {
    std::array<std::uint8_t, kLongestRoutedPath + 3> scratch;
    if (key.size + suffix.size() > scratch.size()) return std::nullopt;
    std::copy(key.data, key.data + key.size, scratch.begin());
    std::copy(suffix.begin(), suffix.end(), scratch.begin() + static_cast<std::ptrdiff_t>(key.size));
    return find_file(maps, {scratch.data(), key.size + suffix.size()});
}

// What is sent for a file: itself, or the variant stored beside it that the
// request's Accept-Encoding admits and that is smallest. `varies` is set
// when the file has variants, whichever is sent.
FoundFile choose_representation(const SiteMaps& maps, const FoundFile& file, const http::ParsedRequest& request,
                                std::optional<std::string_view>& coding, bool& varies) {
    const std::optional<FoundFile> br = find_variant(maps, file.key, ".br");
    const std::optional<FoundFile> gzip = find_variant(maps, file.key, ".gz");
    if (!br && !gzip) return file;
    varies = true;
    http::StoredSizes sizes;
    sizes.identity = file.bytes.size;
    if (br) sizes.br = br->bytes.size;
    if (gzip) sizes.gzip = gzip->bytes.size;
    const http::StoredCoding chosen = http::choose_coding(sizes, http::accepted_codings(request));
    coding = http::content_coding_name(chosen);
    switch (chosen) {
        case http::StoredCoding::Identity: return file;
        case http::StoredCoding::Br: return *br;
        case http::StoredCoding::Gzip: return *gzip;
    }
    return file;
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

RouteAnswer file_answer(const SiteMaps& maps, const FoundFile& file, const http::ParsedRequest& request) {
    RouteAnswer answer;
    answer.content_type = content_type_for(file.key.view());
    const FoundFile sent = choose_representation(maps, file, request, answer.content_encoding, answer.varies);
    if (maps.tags != nullptr) answer.etag = maps.tags->tag(sent.position);
    // The client's copy is current: the tag and no body.
    if (answer.etag && http::none_match_matches(request, *answer.etag)) {
        answer.status = 304;
        answer.content_type.reset();
        answer.content_encoding.reset();
        return answer;
    }
    answer.status = 200;
    answer.body = sent.bytes;
    answer.accepts_ranges = true;
    if (!request.range) return answer;
    // A range of an older copy is not a range of this one.
    if (request.if_range && !(answer.etag && http::if_range_matches(*request.if_range, *answer.etag))) return answer;
    const http::RangeSelection selection = http::select_byte_range(*request.range, sent.bytes.size);
    switch (selection.verdict) {
        case http::RangeVerdict::WholeFile: return answer;
        case http::RangeVerdict::Part:
            answer.status = 206;
            answer.body = {sent.bytes.data + selection.part.first, selection.part.length()};
            answer.content_range = http::ContentRange{selection.part, sent.bytes.size};
            return answer;
        case http::RangeVerdict::Unsatisfiable: {
            RouteAnswer refused;
            refused.status = 416;
            refused.content_range = http::ContentRange{std::nullopt, sent.bytes.size};
            refused.varies = answer.varies;
            return refused;
        }
    }
    return answer;
}

// A GET or HEAD that found nothing for `path` (as sent).
RouteAnswer not_found(const SiteMaps& maps, const http::ParsedRequest& request, ByteSlice path) {
    if (maps.app_fallback && last_segment(path).view().find('.') == std::string_view::npos) {
        if (const std::optional<FoundFile> index = find_file(maps, ByteSlice::of("/index.html"))) {
            return file_answer(maps, *index, request);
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
    if (const std::optional<FoundFile> file = find_file(maps, sent)) return file_answer(maps, *file, request);
    if (!path) return not_found(maps, request, parts.path);
    if (const std::optional<FoundFile> file = find_file(maps, *path)) return file_answer(maps, *file, request);
    if (ends_with_slash(*path)) {
        if (const std::optional<FoundFile> index = find_file(maps, extend(*path, kIndexName, scratch))) {
            return file_answer(maps, *index, request);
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
    if (const std::optional<FoundFile> file = find_file(maps, tidy)) return file_answer(maps, *file, request);
    if (ends_with_slash(tidy)) {
        if (const std::optional<FoundFile> index = find_file(maps, extend(tidy, kIndexName, scratch))) {
            return file_answer(maps, *index, request);
        }
    }
    return not_found(maps, request, parts.path);
}

}  // namespace sitepack
