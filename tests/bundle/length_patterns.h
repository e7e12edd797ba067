/*
 * Makes vectors of key lengths in a chosen order for the sort and index tests, together with a
 * printable name for each order and the list of counts worth trying. Callers loop over
 * kAllLengthPatterns and kInterestingCounts and pass in their own seeded generator, so the
 * patterns that draw random numbers stay reproducible. Ascending, descending, organ pipe and
 * nearly sorted all scale the position into the 64 possible lengths, while sawtooth cycles through
 * a fixed small range regardless of count.
 */
#pragma once
// Sequences of key lengths in the orders that stress a length sort: random,
// few distinct lengths, all equal, ascending, descending, organ pipe,
// sawtooth and nearly sorted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace sitepack::testing {

enum class LengthPattern { Random, FewDistinct, AllEqual, Ascending, Descending, OrganPipe, Sawtooth, NearlySorted };

// Holds each of the eight enumerators once, so a loop over it tries every pattern.
inline constexpr LengthPattern kAllLengthPatterns[] = {
    LengthPattern::Random,     LengthPattern::FewDistinct, LengthPattern::AllEqual, LengthPattern::Ascending,
    LengthPattern::Descending, LengthPattern::OrganPipe,   LengthPattern::Sawtooth, LengthPattern::NearlySorted,
};

inline std::string_view pattern_name(LengthPattern pattern) {
    switch (pattern) {
        case LengthPattern::Random: return "random";
        case LengthPattern::FewDistinct: return "few distinct";
        case LengthPattern::AllEqual: return "all equal";
        case LengthPattern::Ascending: return "ascending";
        case LengthPattern::Descending: return "descending";
        case LengthPattern::OrganPipe: return "organ pipe";
        case LengthPattern::Sawtooth: return "sawtooth";
        case LengthPattern::NearlySorted: return "nearly sorted";
    }
    // Reached only for a value outside the eight enumerators.
    return "?";
}

// `count` lengths in [0, 64) following `pattern`; ascending and descending
// runs repeat lengths once the count passes 64.
inline std::vector<std::uint64_t> length_pattern(LengthPattern pattern, std::size_t count, std::mt19937_64& random) {
    std::vector<std::uint64_t> lengths(count);
    // Both bounds are inclusive, so lengths run from 0 to 63.
    std::uniform_int_distribution<std::uint64_t> any_length(0, 63);
    // Maps position i of count onto 0 to 63: with 100 keys, i = 50 gives 32 and i = 99 gives 63;
    // beyond 64 keys neighbouring positions share a length.
    const auto scaled = [count](std::size_t i) { return count == 0 ? 0 : static_cast<std::uint64_t>(i * 64 / count); };
    switch (pattern) {
        case LengthPattern::Random:
            for (auto& length : lengths) length = any_length(random);
            break;
        case LengthPattern::FewDistinct: {
            // Three independent draws that may coincide, leaving one or two distinct lengths.
            const std::uint64_t choices[3] = {any_length(random), any_length(random), any_length(random)};
            std::uniform_int_distribution<int> pick(0, 2);
            for (auto& length : lengths) length = choices[pick(random)];
            break;
        }
        // A single draw is shared by every position.
        case LengthPattern::AllEqual: std::fill(lengths.begin(), lengths.end(), any_length(random)); break;
        case LengthPattern::Ascending:
            for (std::size_t i = 0; i < count; ++i) lengths[i] = scaled(i);
            break;
        case LengthPattern::Descending:
            // With 4 keys this gives 63, 47, 31, 15.
            for (std::size_t i = 0; i < count; ++i) lengths[i] = 63 - scaled(i);
            break;
        case LengthPattern::OrganPipe:
            // With 4 keys, scaled is 0, 16, 32, 48, so the lengths are 0, 16, 31, 15: rising, then
            // falling.
            for (std::size_t i = 0; i < count; ++i) lengths[i] = std::min(scaled(i), 63 - scaled(i));
            break;
        case LengthPattern::Sawtooth:
            // Cycles 0 to 6 whatever the count, so long inputs have many equal lengths.
            for (std::size_t i = 0; i < count; ++i) lengths[i] = i % 7;
            break;
        case LengthPattern::NearlySorted: {
            for (std::size_t i = 0; i < count; ++i) lengths[i] = scaled(i);
            // For count 0, count - 1 would wrap; with one key a swap changes nothing.
            if (count > 1) {
                std::uniform_int_distribution<std::size_t> position(0, count - 1);
                // Three swaps of random positions, any of which may land on the same position
                // twice and change nothing.
                for (int swaps = 0; swaps < 3; ++swaps) std::swap(lengths[position(random)], lengths[position(random)]);
            }
            break;
        }
    }
    return lengths;
}

// Counts worth trying: both sides of the insertion sort limit (24), of the
// ninther and partial insertion sort limit (50), and a few thousand.
inline constexpr std::size_t kInterestingCounts[] = {0,  1,  2,  3,  5,   23,  24,   25,  26,
                                                     49, 50, 51, 64, 100, 257, 1000, 4099};

}  // namespace sitepack::testing
