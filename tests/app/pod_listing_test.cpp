/*
 * Checks that pod_listing prints one line per path from a file map and an alias map, giving a
 * file's byte size or an alias's target after a tab.
 */
#include "app/pod_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitepack {
namespace {

std::vector<SlicePair> pairs_of(const std::vector<std::pair<std::string, std::string>>& texts) {
    std::vector<SlicePair> pairs;
    for (const auto& [key, value] : texts) pairs.push_back({ByteSlice::of(key), ByteSlice::of(value)});
    return pairs;
}

TEST(PodListing, ListsEveryPathInOrderWithItsSizeOrTarget) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "<h1>home</h1>"}, {"/docs/index.html", "docs"}, {"/e", ""}, {"/a b.txt", "spaced"}};
    const std::vector<std::pair<std::string, std::string>> aliases = {{"/", "/index.html"},
                                                                      {"/docs", "/docs/index.html"}};
    const PathMap file_map = *build_path_map(pairs_of(files));
    const PathMap alias_map = *build_path_map(pairs_of(aliases));
    // Files and aliases merge into one list in byte order: ' ' sorts before 'd', so '/a b.txt'
    // falls between '/' and '/docs', and the empty file '/e' is still listed with size 0.
    EXPECT_EQ(pod_listing(file_map.view(), alias_map.view()),
              "/\t-> /index.html\n"
              "/a b.txt\t6\n"
              "/docs\t-> /docs/index.html\n"
              "/docs/index.html\t4\n"
              "/e\t0\n"
              "/index.html\t13\n");
    // Two empty maps give an empty string with no trailing newline.
    EXPECT_EQ(pod_listing(PathMap().view(), PathMap().view()), "");
}

}  // namespace
}  // namespace sitepack
