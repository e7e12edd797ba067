#pragma once
// The walk of the input directory: every regular file becomes a pair of its
// bundle path ("/" + path relative to the input directory, components joined
// by "/") and its size; directories holding "index.html" and symbolic links
// become alias pairs (request path -> bundle path). Contents are not read
// here: once the output is laid out from the sizes, read_file_contents puts
// each file's bytes straight into its place.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_slice.h"
#include "base/result.h"
#include "bundle/byte_arena.h"
#include "platform/directories.h"

namespace sitepack {

// A directory the walk entered: the position of its parent in
// Bundle::directories() and its name there. The input directory comes first
// and is its own parent, with an empty name.
struct WalkedDirectory {
    std::uint32_t parent = 0;
    ByteSlice name;
};

// Where a collected file was found: its directory's position in
// Bundle::directories() and its name there.
struct FileLocation {
    std::uint32_t directory = 0;
    ByteSlice name;
};

// The file list and the alias list in walk order, with where each file lies.
// The bundle owns every key, value and name byte the slices point at; they
// stay where they are for the bundle's life, also when the bundle is moved.
class Bundle {
public:
    static constexpr std::uint32_t kInputDirectory = 0;

    explicit Bundle(platform::DirectoryHandle input_directory);
    Bundle(Bundle&&) = default;
    Bundle& operator=(Bundle&&) = default;
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // Each value is the file's size alone: its address is null, the bytes are
    // not in memory.
    const std::vector<SlicePair>& files() const { return files_; }
    const std::vector<SlicePair>& aliases() const { return aliases_; }
    // file_locations()[i] is where files()[i] was found.
    const std::vector<FileLocation>& file_locations() const { return file_locations_; }
    const std::vector<WalkedDirectory>& directories() const { return directories_; }
    // Open until the bundle goes: the files are read relative to it.
    platform::Directory& input_directory() { return *input_directory_; }

    // Each fails only with OutOfMemory.
    Result<std::uint32_t> add_directory(std::uint32_t parent, std::string_view name);
    Status add_file(std::string_view key, std::uint64_t size, std::uint32_t directory, std::string_view name);
    Status add_alias(std::string_view key, std::string_view value);

private:
    platform::DirectoryHandle input_directory_;
    std::vector<SlicePair> files_;
    std::vector<FileLocation> file_locations_;
    std::vector<SlicePair> aliases_;
    std::vector<WalkedDirectory> directories_;
    ByteArena bytes_;
};

// Walks the directory named by `path_utf8` (relative to the current directory
// unless absolute) depth first. Fails with the first error met: FileNotFound
// or NotDir for a bad argument, SymLinkLoop for a link back to a directory the
// walk is inside, UnsupportedReparsePointType (after its message on standard
// error), NameTooLong for an oversized link target, OutOfMemory, and the
// platform's open and enumeration failures.
Result<Bundle> collect_bundle(std::string_view path_utf8);

}  // namespace sitepack
