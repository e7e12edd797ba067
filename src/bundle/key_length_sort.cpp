#include "bundle/key_length_sort.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <utility>

namespace sitepack {
namespace {

constexpr std::size_t kInsertionSortMaxLength = 24;
constexpr std::size_t kNintherMinLength = 50;
constexpr std::size_t kPartialInsertionSortMinLength = 50;
constexpr int kPartialInsertionSortMaxFixes = 5;
constexpr int kMaxPivotExchanges = 12;
constexpr std::size_t kStackCapacity = 64;

enum class OrderHint { Increasing, Unknown };

struct PendingRange {
    std::size_t begin;
    std::size_t end;
    std::uint64_t budget;
};

struct PartitionResult {
    std::size_t pivot_position;
    bool moved_nothing;
};

struct PivotChoice {
    std::size_t position;
    OrderHint hint;
};

class KeyLengthSorter {
public:
    KeyLengthSorter(std::span<ByteSlice> keys, std::span<ByteSlice> values, std::span<std::uint32_t> positions)
        : keys_(keys), values_(values), positions_(positions) {}

    void run(std::uint64_t budget);

private:
    bool shorter(std::size_t i, std::size_t j) const { return keys_[i].size < keys_[j].size; }

    void exchange(std::size_t i, std::size_t j) {
        std::swap(keys_[i], keys_[j]);
        std::swap(values_[i], values_[j]);
        if (!positions_.empty()) std::swap(positions_[i], positions_[j]);
    }

    void insertion_sort(std::size_t begin, std::size_t end);
    void heap_sort(std::size_t begin, std::size_t end);
    void sift_down(std::size_t begin, std::size_t node, std::size_t heap_length);
    void break_patterns(std::size_t begin, std::size_t end);
    PivotChoice choose_pivot(std::size_t begin, std::size_t end);
    void sort3(std::size_t a, std::size_t b, std::size_t c, int& exchanges);
    void reverse(std::size_t begin, std::size_t end);
    bool partial_insertion_sort(std::size_t begin, std::size_t end);
    std::size_t partition_equal(std::size_t begin, std::size_t end, std::size_t pivot);
    PartitionResult partition(std::size_t begin, std::size_t end, std::size_t pivot);

    std::span<ByteSlice> keys_;
    std::span<ByteSlice> values_;
    std::span<std::uint32_t> positions_;  // empty when nobody asked
};

// Each element, left to right, moves left past strictly longer neighbours,
// so equal lengths keep their order.
void KeyLengthSorter::insertion_sort(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin + 1; i < end; ++i) {
        for (std::size_t j = i; j > begin && shorter(j, j - 1); --j) exchange(j, j - 1);
    }
}

void KeyLengthSorter::sift_down(std::size_t begin, std::size_t node, std::size_t heap_length) {
    for (;;) {
        std::size_t child = 2 * node + 1;
        if (child >= heap_length) return;
        if (child + 1 < heap_length && shorter(begin + child, begin + child + 1)) ++child;
        if (shorter(begin + child, begin + node)) return;
        exchange(begin + node, begin + child);
        node = child;
    }
}

void KeyLengthSorter::heap_sort(std::size_t begin, std::size_t end) {
    const std::size_t length = end - begin;
    for (std::size_t node = length / 2; node-- > 0;) sift_down(begin, node, length);
    for (std::size_t last = length - 1; last > 0; --last) {
        exchange(begin, begin + last);
        sift_down(begin, 0, last);
    }
}

// Scatters three elements around the middle to positions drawn from a
// xorshift generator seeded with the range length, so that a pattern which
// gave a bad partition does not give the same one again.
void KeyLengthSorter::break_patterns(std::size_t begin, std::size_t end) {
    const std::size_t length = end - begin;
    std::uint64_t state = length;
    const std::uint64_t mask = std::bit_ceil(static_cast<std::uint64_t>(length)) - 1;
    const std::size_t middle = (length / 4) * 2;
    for (std::size_t k = 0; k < 3; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::uint64_t other = state & mask;
        if (other >= length) other -= length;
        exchange(begin + middle - 1 + k, begin + static_cast<std::size_t>(other));
    }
}

void KeyLengthSorter::sort3(std::size_t a, std::size_t b, std::size_t c, int& exchanges) {
    if (shorter(b, a)) {
        exchange(a, b);
        ++exchanges;
    }
    if (shorter(c, b)) {
        exchange(b, c);
        ++exchanges;
    }
    if (shorter(b, a)) {
        exchange(a, b);
        ++exchanges;
    }
}

void KeyLengthSorter::reverse(std::size_t begin, std::size_t end) {
    while (end - begin > 1) {
        --end;
        exchange(begin, end);
        ++begin;
    }
}

// Median of three (of three medians for 50 or more elements). The number of
// exchanges hints at the order: none means the samples were ascending, the
// maximum means descending, which is turned into ascending by a reversal.
PivotChoice KeyLengthSorter::choose_pivot(std::size_t begin, std::size_t end) {
    const std::size_t length = end - begin;
    const std::size_t quarter = length / 4;
    const std::size_t p1 = begin + quarter;
    const std::size_t p2 = begin + 2 * quarter;
    const std::size_t p3 = begin + 3 * quarter;
    int exchanges = 0;
    if (length >= kNintherMinLength) {
        sort3(p1 - 1, p1, p1 + 1, exchanges);
        sort3(p2 - 1, p2, p2 + 1, exchanges);
        sort3(p3 - 1, p3, p3 + 1, exchanges);
    }
    sort3(p1, p2, p3, exchanges);
    if (exchanges == 0) return {p2, OrderHint::Increasing};
    if (exchanges == kMaxPivotExchanges) {
        reverse(begin, end);
        return {begin + (length - 1 - (p2 - begin)), OrderHint::Increasing};
    }
    return {p2, OrderHint::Unknown};
}

// Fixes up to five adjacent inversions of a nearly sorted range. Returns true
// when the range turned out sorted; false leaves it for partitioning.
bool KeyLengthSorter::partial_insertion_sort(std::size_t begin, std::size_t end) {
    std::size_t i = begin + 1;
    for (int fix = 0; fix < kPartialInsertionSortMaxFixes; ++fix) {
        while (i < end && !shorter(i, i - 1)) ++i;
        if (i == end) return true;
        if (end - begin < kPartialInsertionSortMinLength) return false;
        exchange(i - 1, i);
        for (std::size_t j = i - 1; j > begin && shorter(j, j - 1); --j) exchange(j, j - 1);
        for (std::size_t j = i; j + 1 < end && shorter(j + 1, j); ++j) exchange(j, j + 1);
    }
    return false;
}

// Every key of the range is at least as long as the pivot (its predecessor is
// not shorter than the pivot). Gathers the keys as long as the pivot on the
// left and returns where the longer ones start.
std::size_t KeyLengthSorter::partition_equal(std::size_t begin, std::size_t end, std::size_t pivot) {
    exchange(begin, pivot);
    std::size_t left = begin + 1;
    std::size_t right = end;
    for (;;) {
        while (left < right && !shorter(begin, left)) ++left;
        while (left < right && shorter(begin, right - 1)) --right;
        if (left >= right) return left;
        --right;
        exchange(left, right);
        ++left;
    }
}

// Shorter keys than the pivot to its left, the others to its right; returns
// the pivot's final position.
PartitionResult KeyLengthSorter::partition(std::size_t begin, std::size_t end, std::size_t pivot) {
    exchange(begin, pivot);
    std::size_t left = begin + 1;
    std::size_t right = end;
    bool moved_nothing = true;
    for (;;) {
        while (left < right && shorter(left, begin)) ++left;
        while (left < right && !shorter(right - 1, begin)) --right;
        if (left >= right) break;
        --right;
        exchange(left, right);
        ++left;
        moved_nothing = false;
    }
    const std::size_t pivot_position = left - 1;
    exchange(begin, pivot_position);
    return {pivot_position, moved_nothing};
}

void KeyLengthSorter::run(std::uint64_t budget) {
    PendingRange stack[kStackCapacity];
    std::size_t pending = 0;
    PendingRange range{0, keys_.size(), budget};
    for (;;) {
        std::size_t begin = range.begin;
        std::size_t end = range.end;
        std::uint64_t range_budget = range.budget;
        bool balanced = true;
        bool moved_nothing = true;
        for (;;) {
            const std::size_t length = end - begin;
            if (length <= kInsertionSortMaxLength) {
                insertion_sort(begin, end);
                break;
            }
            if (range_budget == 0) {
                heap_sort(begin, end);
                break;
            }
            if (!balanced) {
                break_patterns(begin, end);
                --range_budget;
            }
            const PivotChoice pivot = choose_pivot(begin, end);
            if (balanced && moved_nothing && pivot.hint == OrderHint::Increasing &&
                partial_insertion_sort(begin, end)) {
                break;
            }
            // The predecessor is in its final place and no longer than any key
            // here; if the pivot is not longer either, the pivot is the
            // shortest length of the range and its equals go first.
            if (begin > 0 && !shorter(begin - 1, pivot.position)) {
                begin = partition_equal(begin, end, pivot.position);
                continue;
            }
            const PartitionResult split = partition(begin, end, pivot.position);
            moved_nothing = split.moved_nothing;
            const std::size_t left_length = split.pivot_position - begin;
            const std::size_t right_length = end - split.pivot_position - 1;
            const std::size_t smaller = left_length < right_length ? left_length : right_length;
            balanced = smaller >= length / 8;
            // The larger side waits on the stack and the smaller one is sorted
            // first (the left one on equal sizes). Each range continued with
            // is at most half of the one just split, so at most log2(count)
            // ranges are ever pending; keeping the smaller side pending
            // instead would let a run of lopsided partitions overflow the
            // stack.
            assert(pending < kStackCapacity);
            if (left_length <= right_length) {
                stack[pending++] = {split.pivot_position + 1, end, range_budget};
                end = split.pivot_position;
            } else {
                stack[pending++] = {begin, split.pivot_position, range_budget};
                begin = split.pivot_position + 1;
            }
        }
        if (pending == 0) return;
        range = stack[--pending];
    }
}

}  // namespace

std::uint64_t initial_sort_budget(std::uint64_t count) {
    if (count == 0) return 1;
    return std::bit_floor(count) + 1;
}

void sort_by_key_length(std::span<ByteSlice> keys, std::span<ByteSlice> values) {
    sort_by_key_length(keys, values, initial_sort_budget(keys.size()));
}

void sort_by_key_length(std::span<ByteSlice> keys, std::span<ByteSlice> values, std::uint64_t budget) {
    assert(keys.size() == values.size());
    KeyLengthSorter(keys, values, {}).run(budget);
}

void sort_by_key_length(std::span<ByteSlice> keys, std::span<ByteSlice> values, std::span<std::uint32_t> positions) {
    assert(keys.size() == values.size() && keys.size() == positions.size());
    KeyLengthSorter(keys, values, positions).run(initial_sort_budget(keys.size()));
}

}  // namespace sitepack
