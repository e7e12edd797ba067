#pragma once
// What a generated executable holds, as `sitepod --list` prints it.

#include <string>

#include "bundle/path_map.h"

namespace sitepack {

// One line per packed path, in byte order of the paths: a file's path, a tab
// and its size in bytes; an alias's path, a tab, "-> " and the path it stands
// for.
std::string pod_listing(const PathMapView& files, const PathMapView& aliases);

}  // namespace sitepack
