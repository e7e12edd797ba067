/*
 * Tests sort_by_key_length, which reorders parallel arrays of key and value slices by key length
 * within a budget, and initial_sort_budget, which picks that budget from a count. Pairs builds the
 * input so that each key's address and each value's size both record the pair's input position.
 * After a sort, expect_sorted_permutation uses those marks to check that lengths never decrease
 * and that each key still travels with its own value, and origins reads back the resulting
 * permutation. The tests cover every length pattern at many counts and budgets, exact stable order
 * up to 24 keys, one lopsided length table, and the budget values themselves.
 */
#include "bundle/key_length_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bundle/length_patterns.h"
#include "bundle/lopsided_key_lengths.h"

namespace sitepack {
namespace {

using testing::kAllLengthPatterns;
using testing::kInterestingCounts;
using testing::length_pattern;
using testing::LengthPattern;
using testing::pattern_name;

// Keys carrying the given lengths; the sort never reads key bytes, so each
// key's address is simply its input position inside `tags`. Each value's
// length is its pair's input position, which tells where a pair came from.
struct Pairs {
    std::vector<std::uint8_t> tags;
    std::vector<ByteSlice> keys;
    std::vector<ByteSlice> values;

    // tags gets one byte more than there are keys, so it is never empty even for zero lengths.
    explicit Pairs(const std::vector<std::uint64_t>& lengths) : tags(lengths.size() + 1) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            // Only the address (distinct per pair) and the size (the pattern's length) matter; the
            // size may exceed the bytes of tags because nothing reads them.
            keys.push_back({tags.data() + i, lengths[i]});
            // The value's size field is the input index i, which is how a sorted pair's origin is
            // recovered.
            values.push_back({nullptr, i});
        }
    }
};

// The keys are ordered by length and every key still sits beside its own
// value, each input pair appearing exactly once.
void expect_sorted_permutation(const Pairs& input, const Pairs& sorted) {
    ASSERT_EQ(sorted.keys.size(), input.keys.size());
    // One flag per input pair, so a pair that shows up twice or a pair that is lost fails the
    // check.
    std::vector<bool> seen(input.keys.size());
    for (std::size_t i = 0; i < sorted.keys.size(); ++i) {
        if (i > 0) {
            ASSERT_LE(sorted.keys[i - 1].size, sorted.keys[i].size) << "position " << i;
        }
        const std::size_t origin = static_cast<std::size_t>(sorted.values[i].size);
        ASSERT_LT(origin, input.keys.size());
        ASSERT_FALSE(seen[origin]) << "pair " << origin << " twice";
        seen[origin] = true;
        // Equal key addresses prove the key moved with the value that records origin, not just
        // some key of the same length.
        ASSERT_EQ(sorted.keys[i].data, input.keys[origin].data) << "key separated from its value at " << i;
        ASSERT_EQ(sorted.keys[i].size, input.keys[origin].size);
    }
}

// The list of input positions in output order; two equal lists mean the two sorts chose the same
// permutation.
std::vector<std::uint64_t> origins(const Pairs& pairs) {
    std::vector<std::uint64_t> result;
    for (const ByteSlice& value : pairs.values) result.push_back(value.size);
    return result;
}

// Budgets: the real one, 0 (heap sort for every range above 24 keys) and
// small ones (pattern breaking, then heap sort once spent).
TEST(KeyLengthSort, OrdersEveryPatternAndKeepsPairsTogether) {
    // A fixed seed makes every generated pattern reproducible from the trace message.
    std::mt19937_64 random(20240607);
    for (LengthPattern pattern : kAllLengthPatterns) {
        for (std::size_t count : kInterestingCounts) {
            // Three rounds give the random patterns three different draws at each count.
            for (int round = 0; round < 3; ++round) {
                const std::vector<std::uint64_t> lengths = length_pattern(pattern, count, random);
                const Pairs input(lengths);
                // Budgets 0 to 3 run out almost at once, so the fallback paths are exercised even
                // on small inputs.
                for (std::uint64_t budget : {initial_sort_budget(count), std::uint64_t{0}, std::uint64_t{1},
                                             std::uint64_t{2}, std::uint64_t{3}}) {
                    SCOPED_TRACE(::testing::Message() << pattern_name(pattern) << ", " << count << " keys, budget "
                                                      << budget << ", round " << round);
                    // Sorting a copy leaves input untouched as the reference for the check.
                    Pairs sorted = input;
                    sort_by_key_length(sorted.keys, sorted.values, budget);
                    expect_sorted_permutation(input, sorted);

                    // A second sort of an identical copy with the same budget must give the same
                    // order, so the sort has to be deterministic.
                    Pairs again = input;
                    sort_by_key_length(again.keys, again.values, budget);
                    EXPECT_EQ(origins(again), origins(sorted)) << "same input, different order";
                }
            }
        }
    }
}

// With no budget argument the default is used; up to 24 keys the result must equal a stable sort
// of the input positions by length.
TEST(KeyLengthSort, UpToTwentyFourKeysKeepInputOrderWithinALength) {
    std::mt19937_64 random(77);
    for (LengthPattern pattern : kAllLengthPatterns) {
        for (std::size_t count = 0; count <= 24; ++count) {
            SCOPED_TRACE(::testing::Message() << pattern_name(pattern) << ", " << count << " keys");
            const Pairs input(length_pattern(pattern, count, random));
            Pairs sorted = input;
            sort_by_key_length(sorted.keys, sorted.values);

            std::vector<std::size_t> order(count);
            for (std::size_t i = 0; i < count; ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return input.keys[a].size < input.keys[b].size; });
            std::vector<std::uint64_t> expected_origins(order.begin(), order.end());
            EXPECT_EQ(origins(sorted), expected_origins);
        }
    }
}

// Partition after lopsided partition must not overrun the bounded stack of
// pending ranges.
TEST(KeyLengthSort, LopsidedPartitionsStayWithinThePendingStack) {
    const std::vector<std::uint64_t> lengths(std::begin(testing::kLopsidedKeyLengths),
                                             std::end(testing::kLopsidedKeyLengths));
    const Pairs input(lengths);
    Pairs sorted = input;
    sort_by_key_length(sorted.keys, sorted.values);
    expect_sorted_permutation(input, sorted);
    // Also expects the sorted lengths to be exactly 0, 1, 2, and so on, so each position's length
    // equals its index.
    for (std::size_t i = 0; i < sorted.keys.size(); ++i) ASSERT_EQ(sorted.keys[i].size, i);
}

TEST(KeyLengthSort, BudgetOfTheWholeArray) {
    struct Case {
        std::uint64_t count;
        std::uint64_t budget;
    };
    // Each case fits the greatest power of two not above count, plus one: 25 gives 16 + 1 = 17,
    // 1000 gives 512 + 1 = 513, and 0 gives 1.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 3}, Case{25, 17}, Case{64, 65}, Case{1000, 513},
                          Case{std::uint64_t{1} << 40, (std::uint64_t{1} << 40) + 1}}) {
        EXPECT_EQ(initial_sort_budget(c.count), c.budget) << c.count;
    }
}

}  // namespace
}  // namespace sitepack
