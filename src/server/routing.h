#pragma once
// Routing: the answer to a request, decided from its method, its target and
// its range headers by lookups in the embedded maps. No memory is allocated;
// the body is the stored bytes where they lie.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_slice.h"
#include "bundle/path_index.h"
#include "http/byte_range.h"
#include "http/request.h"
#include "server/entity_tags.h"

namespace sitepack {

// The two read-only maps of the loaded bundle, each with its index.
struct SiteMaps {
    IndexedPathMap files;    // "/" + relative path -> file bytes
    IndexedPathMap aliases;  // directory or link path -> a key of the file map
    // A GET or HEAD that finds nothing and whose last path segment has no "."
    // gets "/index.html" (the routes of an app that routes in the browser).
    bool app_fallback = false;
    // The files' entity tags; none are sent without them.
    const EntityTags* tags = nullptr;
};

// The longest path that is decoded and looked up beyond the target as sent;
// a longer one is looked up only as sent. A request head fits in 32 KiB, so
// every target a client can send is shorter.
inline constexpr std::size_t kLongestRoutedPath = 32 * 1024;

// Where a redirect to a directory's slash form points: a prefix ("" or
// "./"), the target's path as sent (or its last segment, after "./"), then
// "/", then the target's query as sent (possibly empty).
struct SlashForm {
    ByteSlice prefix;
    ByteSlice path;
    ByteSlice query;
};

struct RouteAnswer {
    std::uint16_t status = 404;  // 200, 206, 301, 304, 404, 405 or 416
    // 200: the stored bytes; 206: the asked part of them; 404: the bytes of
    // the site's missing page, when it has one; empty otherwise.
    ByteSlice body;
    // 200, 206 and a 404 with a page: the type of the served key's
    // extension, when the table has one.
    std::optional<std::string_view> content_type;
    bool accepts_ranges = false;                      // 200 and 206
    std::optional<http::ContentRange> content_range;  // 206 and 416
    std::optional<SlashForm> location;                // 301
    // 200, 206 and 304: the strong tag of the representation sent.
    std::optional<std::string_view> etag;
    // 200 and 206: "br" or "gzip" when a variant stored beside the file is sent.
    std::optional<std::string_view> content_encoding;
    // Any answer for a file with variants: which is sent depends on the
    // request's Accept-Encoding.
    bool varies = false;
};

// GET and HEAD (any other method is 405):
// 1. A target whose decoded path (query and fragment left out, escapes
//    decoded) names a directory without its trailing slash is 301 to the
//    slash form, so that the index's relative links resolve inside it.
// 2. The target as sent is looked up in the alias map once (a hit replaces
//    it by the alias value), then in the file map.
// 3. Where that finds nothing, the decoded path is looked up the same way,
//    and a path ending in "/" as that path + "index.html".
// 4. Where that finds nothing, the tidy form of the decoded path (empty and
//    "." segments dropped, ".." dropping the segment before it, never above
//    the root) goes through steps 1 and 3 once more; its redirect is
//    relative ("./" + the last segment as sent + "/" + the query), so that a
//    target starting with "//" never sends the client to another host.
// An absolute-form target ("http://host/path?query") is taken as its path
// and query throughout.
// A file found X is sent as itself or, when the file map holds X + ".br" or
// X + ".gz", as the smallest of these the request's Accept-Encoding admits,
// with X's content type. The answer carries the strong tag of what is sent;
// an If-None-Match that matches it makes the answer 304 without a body.
// Otherwise it is 200 with the stored bytes (an empty file too), or 206/416
// for a "range" header, ranges being slices of what is sent (an "if-range"
// other than the current tag gives the whole of it). Nothing found is 404;
// so is a malformed escape or an escaped NUL, unless the raw lookup found a
// file.
// A 404 carries the bytes and type of "/404.html" when the site has one; with
// the app fallback, a target whose last path segment (as sent) has no "." is
// answered as "/index.html" instead.
//
// A directory is told from a link by the maps alone: an alias key K is a
// directory's when K + "/index.html" finds a file. The walk records a
// directory's index as the alias K -> K + "/index.html" (or, when the index
// is itself a link to R, as K -> R beside K + "/index.html" -> R); a link is
// never walked into, so no key lies below a link's own key.
RouteAnswer route(const SiteMaps& maps, const http::ParsedRequest& request);

}  // namespace sitepack
