#pragma once
// Test input for map builders: (key, value) pairs whose bytes it owns, so the
// slices it hands out stay valid while it lives.

#include <deque>
#include <string>
#include <vector>

#include "base/byte_slice.h"

namespace sitepack::testing {

class PairList {
public:
    void add(std::string key, std::string value) {
        const std::string& k = storage_.emplace_back(std::move(key));
        const std::string& v = storage_.emplace_back(std::move(value));
        pairs_.push_back({ByteSlice::of(k), ByteSlice::of(v)});
    }
    const std::vector<SlicePair>& pairs() const { return pairs_; }

private:
    std::deque<std::string> storage_;
    std::vector<SlicePair> pairs_;
};

}  // namespace sitepack::testing
