#include "server/routing.h"

#include "server/content_types.h"

namespace sitepack {

RouteAnswer route(const SiteMaps& maps, http::Method method, ByteSlice target) {
    switch (method) {
        case http::Method::Get:
        case http::Method::Head: break;
        case http::Method::Post:
        case http::Method::Put:
        case http::Method::Delete:
        case http::Method::Connect:
        case http::Method::Options:
        case http::Method::Trace:
        case http::Method::Patch: return RouteAnswer{405, {}, std::nullopt};
    }
    // One alias step only: an alias value is never looked up as an alias again.
    const std::optional<ByteSlice> alias = lookup(maps.aliases, target);
    const ByteSlice key = alias ? *alias : target;
    const std::optional<ByteSlice> stored = lookup(maps.files, key);
    if (!stored) return RouteAnswer{404, {}, std::nullopt};
    return RouteAnswer{200, *stored, content_type_for(key.view())};
}

}  // namespace sitepack
