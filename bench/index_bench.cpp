// The path index against the map's own length-ordered lookup: how long
// building the index takes at start-up for 100,000 and 1,000,000 entries, and
// what a random lookup costs in a site of that size beside a 10-file site.
// Prints times and ratios; built natively and for Windows by
// scripts/bench-large.sh.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bundle/path_index.h"
#include "bundle/path_map.h"

namespace {

using namespace sitepack;
using Clock = std::chrono::steady_clock;

// "/tiles/<z>/<column>/<row>.png": one length for every key, the worst case
// for a lookup that compares every key of the query's length.
std::vector<std::string> tile_keys(std::size_t count) {
    std::vector<std::string> keys;
    keys.reserve(count);
    char key[48];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "/tiles/%zu/%04zu/%03zu.png", i / 1'000'000, (i / 600) % 10'000, i % 600);
        keys.emplace_back(key);
    }
    return keys;
}

struct Site {
    std::vector<std::string> keys;
    PathMap map;
    PathIndex index;
};

Site make_site(std::size_t count) {
    Site site;
    site.keys = tile_keys(count);
    std::vector<SlicePair> pairs;
    pairs.reserve(count);
    for (const std::string& key : site.keys) pairs.push_back({ByteSlice::of(key), ByteSlice::of(key)});
    site.map = std::move(*build_path_map(pairs));
    site.index = std::move(*build_path_index(site.map.view()));
    return site;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Best of five builds, in milliseconds.
double index_build_ms(const Site& site) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const Clock::time_point start = Clock::now();
        Result<PathIndex> index = build_path_index(site.map.view());
        best = std::min(best, milliseconds_since(start));
        if (!index) std::printf("index build failed\n");
    }
    return best;
}

// Nanoseconds per lookup of `queries` random keys of the site.
template <typename Lookup>
double lookup_ns(const Site& site, std::size_t queries, Lookup lookup_one) {
    std::mt19937_64 random(7);
    std::vector<ByteSlice> targets;
    targets.reserve(queries);
    for (std::size_t i = 0; i < queries; ++i) targets.push_back(ByteSlice::of(site.keys[random() % site.keys.size()]));
    std::size_t found = 0;
    const Clock::time_point start = Clock::now();
    for (const ByteSlice target : targets) found += lookup_one(target) ? 1 : 0;
    const double elapsed = milliseconds_since(start) * 1e6 / static_cast<double>(queries);
    if (found != queries) std::printf("lookup missed %zu keys\n", queries - found);
    return elapsed;
}

}  // namespace

int main() {
    const Site small = make_site(10);
    const double small_ns = lookup_ns(small, 2'000'000, [&](ByteSlice q) { return lookup(small.index.view(), q); });
    std::printf("%-34s %12s %14s %14s %14s\n", "entries", "index build", "indexed ns", "vs 10 entries", "unindexed ns");
    std::printf("%-34zu %12s %14.1f %14s %14.1f\n", small.keys.size(), "-", small_ns, "1.00",
                lookup_ns(small, 2'000'000, [&](ByteSlice q) { return lookup(small.map, q); }));
    for (const std::size_t count : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        const Site site = make_site(count);
        const double build_ms = index_build_ms(site);
        const double indexed_ns = lookup_ns(site, 2'000'000, [&](ByteSlice q) { return lookup(site.index.view(), q); });
        // The length-ordered scan compares every key of the same length:
        // few queries are enough to see its cost.
        const double scan_ns = lookup_ns(site, 200, [&](ByteSlice q) { return lookup(site.map, q); });
        char build[32];
        std::snprintf(build, sizeof build, "%.1f ms", build_ms);
        std::printf("%-34zu %12s %14.1f %14.2f %14.1f\n", count, build, indexed_ns, small_ns / indexed_ns, scan_ns);
    }
    std::printf("(\"vs 10 entries\": lookups per second relative to a 10-entry site; 1.00 = no slower)\n");
    return 0;
}
