/*
 * Tests building a path map from key/value pairs and looking keys up in it. A build orders the
 * entries by key length and keeps the input order among keys of equal length. It also keeps a
 * length index whose entry for each length is the position of the first key at least that long.
 * Hand-written cases cover empty, single, reordered, empty-valued and unreadable-key inputs, and
 * refused oversized counts; a seeded randomised sweep checks every invariant against the pairs the
 * map came from.
 */
#include "bundle/path_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bundle/length_patterns.h"
#include "bundle/pair_list.h"
#include "bundle/unique_key.h"

namespace sitepack {
namespace {

using testing::kAllLengthPatterns;
using testing::kInterestingCounts;
using testing::length_pattern;
using testing::LengthPattern;
using testing::pattern_name;

using testing::PairList;
using testing::unique_key;

// Records a test failure when the build is refused and returns an empty map instead, so the
// calling test can go on with its checks.
PathMap build(const PairList& list) {
    Result<PathMap> map = build_path_map(list.pairs());
    EXPECT_TRUE(map.ok());
    return map ? std::move(map).value() : PathMap();
}

// Turns the found value into an owned string, so a miss (nullopt) and a hit whose value is empty
// ("") stay different when compared.
std::optional<std::string> find(const PathMap& map, std::string_view query) {
    const std::optional<ByteSlice> value = lookup(map, ByteSlice::of(query));
    if (!value) return std::nullopt;
    return std::string(value->view());
}

TEST(PathMap, EmptyMapFindsNothing) {
    const PathMap map = build(PairList());
    EXPECT_EQ(map.count(), 0u);
    // An empty map reports 0xFFFFFFFF, the largest 32-bit value, as its minimum key length and 0
    // as its maximum, and it has no length index entries at all.
    EXPECT_EQ(map.min_key_length(), 0xFFFFFFFFu);
    EXPECT_EQ(map.max_key_length(), 0u);
    EXPECT_EQ(map.length_index_count(), 0u);
    for (std::string_view query : {"", "/", "/index.html"}) EXPECT_FALSE(find(map, query)) << query;
}

TEST(PathMap, OneTwoByteKey) {
    PairList list;
    list.add("/a", "alpha");
    const PathMap map = build(list);
    EXPECT_EQ(map.min_key_length(), 2u);
    EXPECT_EQ(map.max_key_length(), 2u);
    // The index has max_key_length + 1 = 3 entries, for lengths 0, 1 and 2, and all of them are 0
    // because the only key is at least as long as each.
    EXPECT_EQ(std::vector<std::uint32_t>(map.length_index().begin(), map.length_index().end()),
              (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(find(map, "/a"), "alpha");
    for (std::string_view query : {"/b", "a/", "/", ""}) EXPECT_FALSE(find(map, query)) << query;
}

TEST(PathMap, ShorterKeyMovesFirstAndBothLongerKeysAreFound) {
    PairList list;
    list.add("/ab", "first");
    list.add("/c", "second");
    list.add("/de", "third");
    const PathMap map = build(list);
    ASSERT_EQ(map.count(), 3u);
    EXPECT_EQ(map.keys()[0].view(), "/c");
    EXPECT_EQ(map.keys()[1].view(), "/ab");  // equal lengths keep their order
    EXPECT_EQ(map.keys()[2].view(), "/de");
    EXPECT_EQ(map.values()[0].view(), "second");
    // Trace: the ordered key lengths are 2, 3, 3, so the first key at least 0, 1 or 2 bytes long
    // is at position 0 and the first key at least 3 bytes long is at position 1, which gives {0,
    // 0, 0, 1}.
    EXPECT_EQ(std::vector<std::uint32_t>(map.length_index().begin(), map.length_index().end()),
              (std::vector<std::uint32_t>{0, 0, 0, 1}));
    EXPECT_EQ(find(map, "/ab"), "first");
    EXPECT_EQ(find(map, "/de"), "third");
    EXPECT_EQ(find(map, "/c"), "second");
    // The misses are a same-length key with one byte changed, a prefix of a key, the empty query
    // and a query longer than every key.
    for (std::string_view query : {"/ac", "/d", "", "/abc"}) EXPECT_FALSE(find(map, query)) << query;
}

TEST(PathMap, EmptyValueIsAHitAndEmptyKeyMatchesEmptyQuery) {
    PairList list;
    list.add("/empty.txt", "");
    list.add("", "root");
    list.add("/CaSe", "upper");
    const PathMap map = build(list);
    const std::optional<ByteSlice> empty = lookup(map, ByteSlice::of("/empty.txt"));
    ASSERT_TRUE(empty.has_value());
    // A zero-size value is still a present slice, unlike a miss.
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(find(map, ""), "root");
    EXPECT_EQ(find(map, "/CaSe"), "upper");
    EXPECT_FALSE(find(map, "/case"));  // bytes compare exactly
    EXPECT_FALSE(find(map, "/empty.tx"));
}

// Keys of lengths 1 and 5 have no readable bytes: a lookup that compared any
// key not of the query's length would read through a null address.
TEST(PathMap, LookupComparesOnlyKeysOfTheQueryLength) {
    const char* const readable = "abc";
    // The null keys have sizes, so they still take places in the length order and the index, at
    // both ends of it.
    const SlicePair pairs[] = {
        {{nullptr, 5}, ByteSlice::of("five")},
        {ByteSlice::of(readable), ByteSlice::of("three")},
        {{nullptr, 1}, ByteSlice::of("one")},
        {{nullptr, 5}, ByteSlice::of("five again")},
    };
    Result<PathMap> map = build_path_map(pairs);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(find(*map, "abc"), "three");
    // None of these queries is 1 or 5 bytes long, so a lookup that stays within its own length
    // never reaches the null keys.
    for (std::string_view query : {"", "ab", "abd", "abcd", "abcdef", "a much longer query than any key"}) {
        EXPECT_FALSE(find(*map, query)) << query;
    }
}

// Counts and lengths that the 32-bit fields cannot hold are refused; the
// counts before a single pair is read (the span is never dereferenced).
TEST(PathMap, RefusesWhatItsFieldsCannotHold) {
    const SlicePair one{ByteSlice::of("/a"), ByteSlice::of("b")};
    // 2^32 is the first count a 32-bit field cannot hold; the largest value is the most SlicePair
    // elements whose total byte size still fits in 64 bits.
    for (std::uint64_t count : {std::uint64_t{1} << 60, (std::uint64_t{1} << 60) + 1, std::uint64_t{1} << 32,
                                ~std::uint64_t{0} / sizeof(SlicePair)}) {
        Result<PathMap> map = build_path_map(std::span<const SlicePair>(&one, static_cast<std::size_t>(count)));
        ASSERT_FALSE(map.ok()) << count;
        EXPECT_EQ(map.error(), ErrorCode::OutOfMemory) << count;
    }
    // The first pair is valid; the second has a key length of 0xFFFFFFFF, which is refused with
    // the same error as the counts.
    const SlicePair too_long[] = {one, {{nullptr, 0xFFFFFFFF}, ByteSlice::of("x")}};
    Result<PathMap> map = build_path_map(too_long);
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error(), ErrorCode::OutOfMemory);
}

// Every invariant of a built map, checked against the pairs it came from.
void expect_well_formed(const PairList& list, const PathMap& map) {
    const std::vector<SlicePair>& pairs = list.pairs();
    ASSERT_EQ(map.count(), pairs.size());
    std::map<std::string, std::string> expected;
    // Starts from the same value an empty map reports, so an empty list compares equal to the
    // map's minimum.
    std::uint64_t min_length = 0xFFFFFFFF;
    std::uint64_t max_length = 0;
    for (const SlicePair& pair : pairs) {
        expected.emplace(std::string(pair.key.view()), std::string(pair.value.view()));
        min_length = std::min(min_length, pair.key.size);
        max_length = std::max(max_length, pair.key.size);
    }
    // Duplicate keys would merge in the std::map, so a size mismatch here points at the test
    // input, not at the map.
    ASSERT_EQ(expected.size(), pairs.size()) << "test keys must be unique";
    EXPECT_EQ(map.min_key_length(), min_length);
    EXPECT_EQ(map.max_key_length(), max_length);
    // An empty map has no length index, so the index checks below do not apply to it.
    if (pairs.empty()) return;
    ASSERT_EQ(map.length_index_count(), max_length + 1);

    // Marking each input position once, together with the count check above, shows that
    // input_positions is a permutation of the pairs.
    std::vector<bool> input_seen(pairs.size(), false);
    for (std::uint32_t i = 0; i < map.count(); ++i) {
        if (i > 0) {
            ASSERT_LE(map.keys()[i - 1].size, map.keys()[i].size) << "position " << i;
        }
        // Each entry knows the pair it came from, and every pair is one entry.
        const std::uint32_t input = map.input_positions()[i];
        ASSERT_LT(input, pairs.size());
        ASSERT_FALSE(input_seen[input]) << "pair " << input << " twice";
        input_seen[input] = true;
        // Comparing data pointers, not bytes, shows that the entries refer to the input's own key
        // and value bytes.
        EXPECT_EQ(map.keys()[i].data, pairs[input].key.data) << "position " << i;
        EXPECT_EQ(map.values()[i].data, pairs[input].value.data) << "position " << i;
        const auto entry = expected.find(std::string(map.keys()[i].view()));
        ASSERT_NE(entry, expected.end());
        ASSERT_EQ(map.values()[i].view(), entry->second) << "value moved away from its key";
    }
    // For each length L the index holds the first position whose key is at least L bytes long.
    // With key lengths 2, 3, 3, index[3] is 1 because the key before it is only 2 bytes long.
    for (std::uint32_t length = 0; length <= max_length; ++length) {
        const std::uint32_t first = map.length_index()[length];
        // The longest key is at least as long as every indexed length, so no index entry can point
        // past the end.
        ASSERT_LT(first, map.count());
        EXPECT_GE(map.keys()[first].size, length) << "length " << length;
        if (first > 0) {
            EXPECT_LT(map.keys()[first - 1].size, length) << "length " << length;
        }
    }
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(find(map, key), value);
        std::string changed = key;
        // Changing the last byte gives a same-length miss, and appending '!' gives a miss one byte
        // longer; both hold only while no test key ends in '!' or equals another key plus '!'.
        changed.back() = '!';
        EXPECT_FALSE(find(map, changed)) << changed;
        EXPECT_FALSE(find(map, key + "!")) << key;
    }
}

// The map's keys as strings, in stored order, for comparing two builds.
std::vector<std::string> key_order(const PathMap& map) {
    std::vector<std::string> order;
    for (const ByteSlice& key : map.keys()) order.emplace_back(key.view());
    return order;
}

TEST(PathMap, RandomisedBuildsAreOrderedIndexedAndFindEveryKey) {
    // A fixed seed makes any failing pattern reproducible.
    std::mt19937_64 random(424242);
    for (LengthPattern pattern : kAllLengthPatterns) {
        for (std::size_t count : kInterestingCounts) {
            SCOPED_TRACE(::testing::Message() << pattern_name(pattern) << ", " << count << " pairs");
            PairList list;
            std::map<std::uint64_t, std::uint64_t> used_of_length;
            for (std::uint64_t length : length_pattern(pattern, count, random)) {
                // The counter for each length gives unique_key a fresh index every time, which the
                // uniqueness check in expect_well_formed relies on.
                const std::string key = unique_key(length, used_of_length[length]++);
                list.add(key, "value of " + key);
            }
            const PathMap map = build(list);
            expect_well_formed(list, map);
            // Building twice from the same list must give the same order.
            EXPECT_EQ(key_order(build(list)), key_order(map)) << "same input, different order";

            // For small counts the expected order is worked out directly: a stable sort of the
            // input keys by length, which keeps the input order among equal lengths.
            if (count <= 24) {
                std::vector<std::string> stable;
                for (const SlicePair& pair : list.pairs()) stable.emplace_back(pair.key.view());
                std::stable_sort(stable.begin(), stable.end(),
                                 [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
                EXPECT_EQ(key_order(map), stable);
            }
        }
    }
}

}  // namespace
}  // namespace sitepack
