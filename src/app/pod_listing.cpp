/*
 * Builds the --list text: one line for each file with its decimal size and one for each alias with
 * its target, merged and sorted together by path.
 */
#include "app/pod_listing.h"

#include <algorithm>
#include <vector>

#include "base/number_format.h"

namespace sitepack {

std::string pod_listing(const PathMapView& files, const PathMapView& aliases) {
    struct Line {
        std::string_view path;
        std::string rest;
    };
    std::vector<Line> lines;
    lines.reserve(files.count + aliases.count);
    for (std::uint32_t i = 0; i < files.count; ++i) {
        lines.push_back({files.key(i).view(), std::string(format_decimal(files.value(i).size).view())});
    }
    for (std::uint32_t i = 0; i < aliases.count; ++i) {
        lines.push_back({aliases.key(i).view(), "-> " + std::string(aliases.value(i).view())});
    }
    // string_view comparison is by bytes, so case matters; e.g. "/B" sorts before "/a".
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.path < b.path; });
    std::string text;
    for (const Line& line : lines) {
        text += line.path;
        text += '\t';
        text += line.rest;
        text += '\n';
    }
    return text;
}

}  // namespace sitepack
