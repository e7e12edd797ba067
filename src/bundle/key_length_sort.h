#pragma once
// The order of a path map: keys by length, shorter first, each value moving
// with its key. Keys of equal length compare equal; ranges of up to 24 keys
// keep their input order, longer ones need not. Deterministic for a given
// input: a pattern-defeating quicksort over an explicit stack of pending
// ranges, with insertion sort for short ranges and heap sort for a range
// whose bad-partition budget is spent.
//
// Why not std::sort: the order it leaves among keys of equal length is
// written into the packed bytes (the key and value arrays of the section
// image), so the same input must give the same bytes with every standard
// library and every version of it. That order is this algorithm's, step for
// step; a library sort (or a stable one) would order equal lengths otherwise.

#include <cstdint>
#include <span>

#include "base/byte_slice.h"

namespace sitepack {

// The bad-partition budget of a whole array of `count` keys:
// 2^floor(log2(count)) + 1 (1 for an empty array).
std::uint64_t initial_sort_budget(std::uint64_t count);

// Sorts `keys` by length and applies every exchange to `values` as well.
// The two spans must have the same size.
void sort_by_key_length(std::span<ByteSlice> keys, std::span<ByteSlice> values);

// As above with the given budget for the whole array: 0 sends every range
// longer than 24 keys straight to heap sort, small budgets exercise pattern
// breaking. The path map uses initial_sort_budget(keys.size()).
void sort_by_key_length(std::span<ByteSlice> keys, std::span<ByteSlice> values, std::uint64_t budget);

}  // namespace sitepack
