#pragma once
// The walk of the input directory: every regular file becomes a pair of its
// bundle path ("/" + path relative to the input directory, components joined
// by "/") and its size; directories holding "index.html" and symbolic links
// become alias pairs (request path -> bundle path). Contents are not read
// here: once the output is laid out from the sizes, copy_file_contents puts
// each file's bytes straight into its place.
//
// What the walk leaves out, and why:
// - entries whose name begins with "." (".git", ".env"), except
//   ".well-known", unless asked to take them: they are rarely meant to be
//   served to anyone who asks;
// - in the directory the output is written to, the output itself ("sitepod",
//   "sitepod.exe") and the temporary files it is written under: no pod packs
//   an earlier pod.
// A link whose target lies outside the tree it is in (an absolute target, or
// one that climbs above the top) cannot be an alias: a link to a file is
// packed as that file, under the link's name; a link to a directory is walked
// under the link's name, as every directory link is. A link that leads
// nowhere outside is left out.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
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
    // The file's bytes are held in memory by the bundle (files()[i].value
    // points at them), not read from a file: a compressed variant.
    bool held = false;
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
    // not in memory; except for the files added with add_held_file, whose
    // value is their bytes.
    const std::vector<SlicePair>& files() const { return files_; }
    const std::vector<SlicePair>& aliases() const { return aliases_; }
    // file_locations()[i] is where files()[i] was found.
    const std::vector<FileLocation>& file_locations() const { return file_locations_; }
    const std::vector<WalkedDirectory>& directories() const { return directories_; }
    // Open until the bundle goes: the files are read relative to it.
    platform::Directory& input_directory() { return *input_directory_; }

    // Entries the walk left out, by reason.
    struct LeftOut {
        std::uint64_t dot_entries = 0;
        std::uint64_t pods = 0;
    };
    const LeftOut& left_out() const { return left_out_; }
    LeftOut& left_out() { return left_out_; }

    // Each fails only with OutOfMemory.
    Result<std::uint32_t> add_directory(std::uint32_t parent, std::string_view name);
    Status add_file(std::string_view key, std::uint64_t size, std::uint32_t directory, std::string_view name);
    Status add_alias(std::string_view key, std::string_view value);
    // A file whose bytes the bundle keeps in memory (a compressed variant
    // made while packing); it lies in no directory.
    Status add_held_file(std::string_view key, std::span<const std::uint8_t> bytes);

private:
    platform::DirectoryHandle input_directory_;
    std::vector<SlicePair> files_;
    std::vector<FileLocation> file_locations_;
    std::vector<SlicePair> aliases_;
    std::vector<WalkedDirectory> directories_;
    LeftOut left_out_;
    ByteArena bytes_;
};

struct WalkOptions {
    // Take entries whose name begins with "." as well.
    bool include_dotfiles = false;
    // The directory the output is written to, where the walk leaves out the
    // entries named like the output; nothing when it is not known.
    std::optional<platform::DirectoryIdentity> output_directory;
    // Told the files found and their bytes after each file, when given.
    std::function<void(std::uint64_t files, std::uint64_t bytes)> on_file_found;
};

// Where packing failed, for the line that names it before the error.
struct FailurePlace {
    enum class Kind {
        None,       // no one entry: the input directory itself, the output, memory
        Entry,      // `path` is the file, folder or link, relative to the input directory
        SharedKey,  // `path` is a key two entries would share
    };
    Kind kind = Kind::None;
    std::string path;
};

// The first key that two pairs of the file and alias lists share, if any.
std::optional<std::string_view> repeated_key(const Bundle& bundle);

// Walks the directory named by `path_utf8` (relative to the current directory
// unless absolute) depth first. Fails with the first error met: FileNotFound
// or NotDir for a bad argument, SymLinkLoop for a link back to a directory the
// walk is inside or for links to files that lead round in a circle,
// UnsupportedReparsePointType (after its message on standard error),
// NameTooLong for an oversized link target, PathAlreadyExists when two
// entries end up with the same key, OutOfMemory, and the platform's open and
// enumeration failures. `failure` says what a failure concerns.
Result<Bundle> collect_bundle(std::string_view path_utf8, const WalkOptions& options, FailurePlace& failure);

// The same with the default options.
Result<Bundle> collect_bundle(std::string_view path_utf8);

}  // namespace sitepack
