#pragma once
// The walk of the input directory: every regular file becomes a pair of its
// bundle path ("/" + path relative to the input directory, components joined
// by "/") and its contents; directories holding "index.html" and symbolic
// links become alias pairs (request path -> bundle path).

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_slice.h"
#include "base/result.h"
#include "platform/directories.h"

namespace sitepack {

// The file list and the alias list in walk order. The bundle owns every key,
// value and content byte the slices point at; they stay where they are for the
// bundle's life, also when the bundle is moved.
class Bundle {
public:
    Bundle() = default;
    Bundle(Bundle&&) = default;
    Bundle& operator=(Bundle&&) = default;
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::vector<SlicePair>& files() const { return files_; }
    const std::vector<SlicePair>& aliases() const { return aliases_; }

    // OutOfMemory when a copy of the key or value cannot be made.
    Status add_file(std::string_view key, platform::HeapBytes contents);
    Status add_alias(std::string_view key, std::string_view value);

private:
    ByteSlice keep(platform::HeapBytes bytes);
    Result<ByteSlice> keep_copy(std::string_view bytes);

    std::vector<SlicePair> files_;
    std::vector<SlicePair> aliases_;
    std::vector<platform::HeapBytes> storage_;
};

// Walks the directory named by `path_utf8` (relative to the current directory
// unless absolute) depth first. Fails with the first error met: FileNotFound
// or NotDir for a bad argument, SymLinkLoop for a link back to a directory the
// walk is inside, UnsupportedReparsePointType (after its message on standard
// error), NameTooLong for an oversized link target, OutOfMemory, and the
// platform's open and read failures.
Result<Bundle> collect_bundle(std::string_view path_utf8);

}  // namespace sitepack
