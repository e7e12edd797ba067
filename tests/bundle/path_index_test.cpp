/*
 * Checks PathIndex, a hash table of slots built over a PathMap, by asking the same questions of
 * the plain map and of the index and comparing the answers. fixtures() builds named pair lists:
 * hand-made shapes, a folder of equally long tile names, and every length pattern at three counts.
 * Each list is turned into a map with build_map and then into an index with build_index at the
 * default and at the smallest accepted table size. Other tests check stored values and entry
 * positions, an empty map, refused table sizes, collisions in a crowded table, probe counts for a
 * large folder, and indexes built over the maps of a relocated section image.
 */
#include "bundle/path_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bundle/length_patterns.h"
#include "bundle/pair_list.h"
#include "bundle/section_image.h"
#include "bundle/unique_key.h"
#include "support/section_image_builder.h"

namespace sitepack {
namespace {

using testing::PairList;

// The name labels SCOPED_TRACE output and is how fixture_named picks a fixture.
struct Fixture {
    std::string name;
    PairList pairs;
};
// A deque: the pairs point into each fixture's own storage, so fixtures must
// never be copied when the list grows.
using Fixtures = std::deque<Fixture>;

// Zero-padded column and row keep every key of one zoom below 1000 the same length: tile_key(2, 5,
// 17) is "/tiles/2/005/017.png", 20 bytes.
std::string tile_key(int zoom, int column, int row) {
    char key[32];
    std::snprintf(key, sizeof key, "/tiles/%d/%03d/%03d.png", zoom, column, row);
    return key;
}

// The maps the path map tests use, and a few shapes of their own: many keys
// of one length (a tile folder), keys stored twice, an empty key.
Fixtures fixtures() {
    Fixtures all;
    // A fixture with no pairs gives a map of count 0, covering the empty-table paths.
    all.push_back({"empty", {}});
    {
        Fixture& f = all.emplace_back(Fixture{"one two-byte key", {}});
        f.pairs.add("/a", "alpha");
    }
    {
        Fixture& f = all.emplace_back(Fixture{"lengths 3, 2, 3", {}});
        f.pairs.add("/ab", "first");
        f.pairs.add("/c", "second");
        f.pairs.add("/de", "third");
    }
    {
        Fixture& f = all.emplace_back(Fixture{"empty value, empty key, case", {}});
        f.pairs.add("/empty.txt", "");
        // The empty string is a key like any other and must be found.
        f.pairs.add("", "root");
        f.pairs.add("/CaSe", "upper");
    }
    {
        Fixture& f = all.emplace_back(Fixture{"a key stored twice", {}});
        // The duplicate key is given two different values so the tests can tell which entry the
        // lookup returned; they expect the one added first.
        f.pairs.add("/twice", "placed first");
        f.pairs.add("/other", "other");
        f.pairs.add("/twice", "placed second");
    }
    {
        Fixture& f = all.emplace_back(Fixture{"tiles", {}});
        // 30 columns by 40 rows gives 1200 keys, all 20 bytes long, so the length never tells them
        // apart.
        for (int column = 0; column < 30; ++column) {
            for (int row = 0; row < 40; ++row) f.pairs.add(tile_key(2, column, row), std::to_string(row));
        }
    }
    // A fixed seed keeps the pattern fixtures identical across runs.
    std::mt19937_64 random(31337);
    for (testing::LengthPattern pattern : testing::kAllLengthPatterns) {
        for (std::size_t count : {std::size_t{5}, std::size_t{50}, std::size_t{1000}}) {
            Fixture& f = all.emplace_back(
                Fixture{std::string(testing::pattern_name(pattern)) + " x" + std::to_string(count), {}});
            // Counts the keys already made for each length; unique_key receives that count as its
            // second argument, so keys of a repeated length get successive numbers.
            std::map<std::uint64_t, std::uint64_t> used_of_length;
            for (std::uint64_t length : testing::length_pattern(pattern, count, random)) {
                const std::string key = testing::unique_key(length, used_of_length[length]++);
                f.pairs.add(key, "value of " + key);
            }
        }
    }
    return all;
}

// On an unknown name it records a failure and falls back to the first fixture, so callers still
// get a valid reference; fixtures() always puts "empty" first.
const PairList& fixture_named(const Fixtures& all, std::string_view name) {
    for (const Fixture& fixture : all) {
        if (fixture.name == name) return fixture.pairs;
    }
    ADD_FAILURE() << "no fixture " << name;
    return all.front().pairs;
}

// A failed build is recorded and replaced by an empty map, so the test reports the error instead
// of dereferencing an error result.
PathMap build_map(const PairList& pairs) {
    Result<PathMap> map = build_path_map(pairs.pairs());
    EXPECT_TRUE(map.ok());
    return map ? std::move(*map) : PathMap();
}

PathIndex build_index(const PathMapView& map, std::size_t slot_count) {
    Result<PathIndex> index = build_path_index(map, slot_count);
    EXPECT_TRUE(index.ok()) << error_name(index.error());
    return index ? std::move(*index) : PathIndex();
}

// The smallest table that can hold the map: every key shares its probe run
// with others.
std::size_t tiniest_slot_count(std::uint32_t count) {
    // bit_ceil(count + 1) gives the next power of two above count: 5 keys give 8 slots, 1200 give
    // 2048, and 0 keys give 0.
    return count == 0 ? 0 : std::bit_ceil(static_cast<std::size_t>(count) + 1);
}

// Queries around every key: the key itself, the same length with its first
// or last byte changed, one byte more and one byte less, and the empty query.
std::vector<std::string> queries_around(const PairList& pairs) {
    // The empty query is tried once for every fixture, whether or not it holds an empty key.
    std::vector<std::string> queries = {""};
    for (const SlicePair& pair : pairs.pairs()) {
        const std::string key(pair.key.view());
        queries.push_back(key);
        queries.push_back(key + "!");
        if (key.empty()) continue;
        // Skipped for the empty key, which has no byte to drop or change.
        queries.push_back(key.substr(0, key.size() - 1));
        for (std::size_t at : {std::size_t{0}, key.size() - 1}) {
            std::string changed = key;
            // Flipping bit 0x20 keeps the length but changes the byte: 'a' becomes 'A' and '/'
            // becomes 0x0F. For a one-byte key both positions are the same byte.
            changed[at] = static_cast<char>(changed[at] ^ 0x20);
            queries.push_back(changed);
        }
    }
    return queries;
}

// Every answer of the index is the map's own: the same entry for every key
// and near miss, absent for every other length.
void expect_same_answers(const PathMap& map, const IndexedPathMap& indexed, const PairList& pairs) {
    // A hit must return the very slice the map returns, the same address and size, not merely
    // equal bytes.
    for (const std::string& query : queries_around(pairs)) {
        const std::optional<ByteSlice> expected = lookup(map, ByteSlice::of(query));
        const std::optional<ByteSlice> found = lookup(indexed, ByteSlice::of(query));
        ASSERT_EQ(found.has_value(), expected.has_value()) << "query \"" << query << "\"";
        if (found) {
            EXPECT_EQ(found->data, expected->data) << query;
            EXPECT_EQ(found->size, expected->size) << query;
        }
    }
    // A query one byte longer than any key must miss; this is skipped for an empty map.
    if (map.count() != 0) {
        const std::string longer(map.max_key_length() + 1, '/');
        EXPECT_FALSE(lookup(indexed, ByteSlice::of(longer)));
    }
}

TEST(PathIndex, AnswersLikeTheMapForEveryFixtureAndTableSize) {
    for (const Fixture& fixture : fixtures()) {
        const PathMap map = build_map(fixture.pairs);
        for (std::size_t slot_count : {default_index_slot_count(map.count()), tiniest_slot_count(map.count())}) {
            SCOPED_TRACE(::testing::Message() << fixture.name << ", " << slot_count << " slots");
            const PathIndex index = build_index(map.view(), slot_count);
            // The index must use exactly the slot count it was asked for.
            ASSERT_EQ(index.slot_count(), slot_count);
            expect_same_answers(map, index.view(), fixture.pairs);
        }
    }
}

TEST(PathIndex, FindsTheStoredValues) {
    const Fixtures all = fixtures();
    const PathMap map = build_map(fixture_named(all, "empty value, empty key, case"));
    const PathIndex index = build_index(map.view(), default_index_slot_count(map.count()));
    const auto find = [&](std::string_view query) -> std::optional<std::string> {
        const std::optional<ByteSlice> value = lookup(index.view(), ByteSlice::of(query));
        return value ? std::optional<std::string>(value->view()) : std::nullopt;
    };
    EXPECT_EQ(find(""), "root");
    EXPECT_EQ(find("/CaSe"), "upper");
    EXPECT_EQ(find("/empty.txt"), "");  // an empty file is a hit
    // "/case" differs from "/CaSe" only in letter case and must miss, so matching is byte for
    // byte.
    EXPECT_FALSE(find("/case"));
    EXPECT_FALSE(find("/empty.tx"));

    const PathMap twice = build_map(fixture_named(all, "a key stored twice"));
    // Even in the smallest table, where probe runs are shared, the duplicate key resolves to the
    // value added first.
    const PathIndex twice_index = build_index(twice.view(), tiniest_slot_count(twice.count()));
    const std::optional<ByteSlice> first = lookup(twice_index.view(), ByteSlice::of("/twice"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view(), "placed first");
}

// The position found is the entry whose key is the query and whose value
// lookup() gives.
TEST(PathIndex, PositionsNameTheEntryFound) {
    const Fixtures all = fixtures();
    const PathMap map = build_map(fixture_named(all, "empty value, empty key, case"));
    const PathIndex index = build_index(map.view(), default_index_slot_count(map.count()));
    for (std::string_view query : {"", "/CaSe", "/empty.txt"}) {
        // lookup_position gives the entry's index in the map, whose key must equal the query and
        // whose value must be the slice lookup returns.
        const std::optional<std::uint32_t> position = lookup_position(index.view(), ByteSlice::of(query));
        ASSERT_TRUE(position) << query;
        EXPECT_EQ(map.view().key(*position).view(), query);
        EXPECT_EQ(map.view().value(*position), *lookup(index.view(), ByteSlice::of(query)));
    }
    EXPECT_FALSE(lookup_position(index.view(), ByteSlice::of("/case")));
    const PathMap twice = build_map(fixture_named(all, "a key stored twice"));
    const PathIndex twice_index = build_index(twice.view(), tiniest_slot_count(twice.count()));
    const std::optional<std::uint32_t> position = lookup_position(twice_index.view(), ByteSlice::of("/twice"));
    ASSERT_TRUE(position);
    EXPECT_EQ(twice.view().value(*position).view(), "placed first");
}

TEST(PathIndex, EmptyMapHasNoSlotsAndFindsNothing) {
    const PathMap map;
    // Without a slot count the default is used, and an empty map gets zero slots.
    Result<PathIndex> index = build_path_index(map.view());
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(index->slot_count(), 0u);
    for (std::string_view query : {"", "/", "/index.html"}) EXPECT_FALSE(lookup(index->view(), ByteSlice::of(query)));
    // A default-constructed index answers like an empty one.
    EXPECT_FALSE(lookup(PathIndex().view(), ByteSlice::of("")));
}

TEST(PathIndex, TableSizesThatCannotHoldTheMapAreRefused) {
    PairList pairs;
    for (const char* key : {"/0", "/1", "/2", "/3", "/4"}) pairs.add(key, "v");
    const PathMap map = build_map(pairs);
    EXPECT_EQ(default_index_slot_count(5), 16u);
    // Counts 0, 4, 5, 6 and 12 are all refused for five keys; 16 is the default.
    for (std::size_t slot_count : {0, 4, 5, 6, 12}) {
        Result<PathIndex> index = build_path_index(map.view(), slot_count);
        ASSERT_FALSE(index.ok()) << slot_count;
        EXPECT_EQ(index.error(), ErrorCode::InvalidArgument) << slot_count;
    }
    // An empty map refuses a nonzero table, even though the default for it is zero slots.
    Result<PathIndex> empty = build_path_index(PathMap().view(), 8);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), ErrorCode::InvalidArgument);
}

TEST(PathIndex, TinyTableMakesKeysCollideAndStillFindsThem) {
    PairList pairs;
    // 100 keys of one length in 128 slots crowd the table enough to force shared probe runs.
    for (int row = 0; row < 100; ++row) pairs.add(tile_key(3, 7, row), std::to_string(row));
    const PathMap map = build_map(pairs);
    const PathIndex index = build_index(map.view(), 128);
    std::size_t longest_run = 0;
    for (int row = 0; row < 100; ++row) {
        const std::string stored = tile_key(3, 7, row);
        const ByteSlice key = ByteSlice::of(stored);
        // lookup_probe_count gives the number of slots visited; the longest run over all keys
        // shows whether any collision happened.
        longest_run = std::max(longest_run, lookup_probe_count(index.view(), key));
        const std::optional<ByteSlice> value = lookup(index.view(), key);
        ASSERT_TRUE(value) << row;
        EXPECT_EQ(value->view(), std::to_string(row));
    }
    EXPECT_GT(longest_run, 3u) << "the table is too roomy to force collisions";
    // Row 100 was never added, so the lookup must miss even in a crowded table.
    EXPECT_FALSE(lookup(index.view(), ByteSlice::of(tile_key(3, 7, 100))));
}

// A folder of 100,200 equally long tile names: one hash and, on average,
// barely more than one key comparison per lookup, hit or miss, in a table of
// at most 16 bytes per entry.
TEST(PathIndex, SpreadsManyKeysOfOneLength) {
    PairList pairs;
    // 167 columns by 600 rows gives the 100,200 keys, all 20 bytes long.
    for (int column = 0; column < 167; ++column) {
        for (int row = 0; row < 600; ++row) pairs.add(tile_key(2, column, row), "");
    }
    const PathMap map = build_map(pairs);
    ASSERT_EQ(map.count(), 100'200u);
    Result<PathIndex> index = build_path_index(map.view());
    ASSERT_TRUE(index.ok());
    // Four bytes per slot at most 16 bytes per entry means no more than 400,800 slots.
    EXPECT_LE(index->slot_count() * sizeof(std::uint32_t), 16u * map.count());

    std::size_t hit_probes = 0;
    for (const SlicePair& pair : pairs.pairs()) hit_probes += lookup_probe_count(index->view(), pair.key);
    std::size_t miss_probes = 0;
    std::size_t misses = 0;
    for (int column = 0; column < 167; ++column) {
        // Every third row of zoom 7 gives 200 queries per column, 33,400 misses in all, each the
        // same length as the stored keys, so they cannot be rejected on length alone.
        for (int row = 0; row < 600; row += 3, ++misses) {
            const std::string absent = tile_key(7, column, row);
            ASSERT_FALSE(lookup(index->view(), ByteSlice::of(absent)));
            miss_probes += lookup_probe_count(index->view(), ByteSlice::of(absent));
        }
    }
    // Mean slots visited per hit must stay under 1.5, and per miss under 2.5.
    EXPECT_LT(static_cast<double>(hit_probes) / map.count(), 1.5);
    EXPECT_LT(static_cast<double>(miss_probes) / misses, 2.5);
}

// The index as serving builds it: over the maps of a relocated section, with
// every value found where it lies in the section.
TEST(PathIndex, IndexesTheMapsOfARelocatedSection) {
    const Fixtures all = fixtures();
    const PairList& files = fixture_named(all, "tiles");
    PairList aliases;
    aliases.add("/", tile_key(2, 0, 0));
    aliases.add("/tiles", tile_key(2, 1, 1));
    const PathMap file_map = build_map(files);
    const PathMap alias_map = build_map(aliases);
    Result<test_support::SectionImage> image = test_support::build_section_image(file_map, alias_map, ListenAddress{});
    ASSERT_TRUE(image.ok());
    const std::span<const std::uint8_t> bytes = image->bytes();
    // Memory from aligned new[] must be released by the matching aligned delete[].
    struct AlignedRelease {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };
    // The section as the loader maps it: its own 4096-aligned memory.
    const std::unique_ptr<std::uint8_t[], AlignedRelease> section(new (std::align_val_t{4096})
                                                                      std::uint8_t[bytes.size()]);
    // The image's bytes are copied into the aligned buffer, and relocation runs on that copy
    // before embedded_bundle reads the maps from it.
    std::memcpy(section.get(), bytes.data(), bytes.size());
    relocate_section_image(section.get());
    const EmbeddedBundle embedded = embedded_bundle(section.get());

    Result<PathIndex> file_index = build_path_index(embedded.files);
    Result<PathIndex> alias_index = build_path_index(embedded.aliases);
    ASSERT_TRUE(file_index.ok() && alias_index.ok());
    for (const SlicePair& pair : files.pairs()) {
        const std::optional<ByteSlice> value = lookup(file_index->view(), pair.key);
        ASSERT_TRUE(value) << pair.key.view();
        EXPECT_EQ(value->view(), pair.value.view());
        // Every value found must lie inside the relocated section buffer, so the index hands back
        // slices into the section itself.
        EXPECT_TRUE(value->data >= section.get() && value->data + value->size <= section.get() + bytes.size());
    }
    const std::optional<ByteSlice> alias = lookup(alias_index->view(), ByteSlice::of("/tiles"));
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->view(), tile_key(2, 1, 1));
    // "/tiles/" is not a key, so a trailing slash misses; only exact keys match.
    EXPECT_FALSE(lookup(alias_index->view(), ByteSlice::of("/tiles/")));
}

}  // namespace
}  // namespace sitepack
