#pragma once
// Routing: the answer to a request, decided from its method and its raw
// target by two lookups in the embedded maps. Nothing is decoded or
// normalised; no memory is allocated; the body is the stored bytes where
// they lie.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_slice.h"
#include "bundle/path_map.h"
#include "http/request.h"

namespace sitepack {

// The two read-only maps of the loaded bundle.
struct SiteMaps {
    PathMapView files;    // "/" + relative path -> file bytes
    PathMapView aliases;  // directory or link path -> a key of the file map
};

struct RouteAnswer {
    std::uint16_t status = 404;  // 200, 404 or 405
    ByteSlice body;              // the stored bytes for 200, empty otherwise
    // For 200: the type of the served key's extension, when the table has one.
    std::optional<std::string_view> content_type;
};

// GET and HEAD look the target up in the alias map once (a hit replaces it
// by the alias value), then in the file map: found is 200 with the stored
// bytes (an empty file too), absent is 404. Any other method is 405.
RouteAnswer route(const SiteMaps& maps, http::Method method, ByteSlice target);

}  // namespace sitepack
