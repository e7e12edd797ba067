#include "bundle/source_collection.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/ascii.h"
#include "base/number_format.h"
#include "bundle/link_target.h"
#include "platform/standard_error.h"

namespace sitepack {

Bundle::Bundle(platform::DirectoryHandle input_directory) : input_directory_(std::move(input_directory)) {
    directories_.push_back(WalkedDirectory{kInputDirectory, ByteSlice{}});
}

Result<std::uint32_t> Bundle::add_directory(std::uint32_t parent, std::string_view name) {
    // Positions are 32-bit; so many directories cannot be held anyway.
    if (directories_.size() >= UINT32_MAX) return ErrorCode::OutOfMemory;
    const ByteSlice kept_name = TRY(bytes_.keep(name));
    directories_.push_back(WalkedDirectory{parent, kept_name});
    return static_cast<std::uint32_t>(directories_.size() - 1);
}

Status Bundle::add_file(std::string_view key, std::uint64_t size, std::uint32_t directory, std::string_view name) {
    const ByteSlice kept_key = TRY(bytes_.keep(key));
    // The name is the end of the key; a copy is kept should it ever not be.
    ByteSlice kept_name;
    if (key.ends_with(name)) {
        kept_name = {kept_key.data + (kept_key.size - name.size()), name.size()};
    } else {
        kept_name = TRY(bytes_.keep(name));
    }
    files_.push_back({kept_key, ByteSlice{nullptr, size}});
    file_locations_.push_back({directory, kept_name});
    return Status::success();
}

Status Bundle::add_alias(std::string_view key, std::string_view value) {
    const ByteSlice kept_key = TRY(bytes_.keep(key));
    const ByteSlice kept_value = TRY(bytes_.keep(value));
    aliases_.push_back({kept_key, kept_value});
    return Status::success();
}

Status Bundle::add_held_file(std::string_view key, std::span<const std::uint8_t> bytes) {
    const ByteSlice kept_key = TRY(bytes_.keep(key));
    const ByteSlice kept_bytes =
        TRY(bytes_.keep(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    files_.push_back({kept_key, kept_bytes});
    file_locations_.push_back({kInputDirectory, ByteSlice{}, true});
    return Status::success();
}

namespace {

// A directory's file that a request for the directory itself is answered with.
constexpr std::string_view index_document_name = "index.html";

// The one dot-entry taken by default: security.txt, app links and
// certificate checks live there.
constexpr std::string_view well_known_name = ".well-known";

bool is_left_out_dot_entry(std::string_view name) { return name.starts_with('.') && name != well_known_name; }

// The output of either product and the temporary files it is written under
// ("sitepod.exe.1234.tmp"), in any case: a Windows file system takes the
// names without regard to case.
bool is_output_name(std::string_view name) {
    for (std::string_view output : {std::string_view("sitepod"), std::string_view("sitepod.exe")}) {
        if (equals_ignoring_ascii_case(name, output)) return true;
        if (name.size() <= output.size() + 1 || !equals_ignoring_ascii_case(name.substr(0, output.size()), output) ||
            name[output.size()] != '.') {
            continue;
        }
        std::string_view rest = name.substr(output.size() + 1);
        constexpr std::string_view suffix = ".tmp";
        if (rest.size() <= suffix.size() ||
            !equals_ignoring_ascii_case(rest.substr(rest.size() - suffix.size()), suffix)) {
            continue;
        }
        rest.remove_suffix(suffix.size());
        if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    }
    return false;
}

NameSeparators link_name_separators() {
    return platform::backslash_separates_names() ? NameSeparators::SlashAndBackslash : NameSeparators::Slash;
}

// One open directory of the walk, the input directory at the bottom.
struct Frame {
    // Owned for every directory but the input directory, which the bundle
    // keeps open.
    platform::DirectoryHandle owned;
    platform::Directory* directory = nullptr;
    platform::DirectoryIdentity identity;
    // Its position in the bundle's directory list.
    std::uint32_t position = Bundle::kInputDirectory;
    // Length of this directory's own relative path at the start of the
    // walk's path (0 for the input directory).
    std::size_t directory_part_length = 0;
    // How many directories below the top of the tree it lies in: the input
    // directory, or the nearest directory reached through a link, whose
    // contents lie wherever the link leads.
    std::size_t depth = 0;
    bool holds_output = false;
};

class Walk {
public:
    Walk(Bundle& bundle, const WalkOptions& options) : bundle_(bundle), options_(options) {}

    // On failure, `failed_path` is the relative path of what it concerns.
    Status run(std::string& failed_path);

private:
    Status enter(platform::Directory& directory, platform::DirectoryHandle owned, std::uint32_t position,
                 std::size_t depth);
    Status enter_subdirectory(platform::Directory& parent, std::uint32_t parent_position, std::string_view name,
                              std::size_t depth);
    Status add_entry(const platform::DirectoryEntry& entry, const Frame& frame);
    Status add_link(platform::Directory& directory, std::uint32_t position, std::size_t depth, std::string_view name);

    // "/" + the directory part of the current entry: "/" for the input directory.
    std::string directory_key() const {
        return rooted(std::string_view(path_).substr(0, entry_directory_part_length_));
    }
    std::string entry_key() const { return rooted(path_); }

    static std::string rooted(std::string_view relative) {
        std::string key;
        key.reserve(relative.size() + 1);
        key.push_back('/');
        key.append(relative);
        return key;
    }

    Bundle& bundle_;
    const WalkOptions& options_;
    std::vector<Frame> stack_;
    // Relative path of the current entry, components joined by "/".
    std::string path_;
    std::size_t entry_directory_part_length_ = 0;
    std::uint64_t bytes_found_ = 0;
};

// Pushes a frame for a directory the walk enters, unless that directory is
// already open further down: a link back to an ancestor would be walked
// again at every level without end.
Status Walk::enter(platform::Directory& directory, platform::DirectoryHandle owned, std::uint32_t position,
                   std::size_t depth) {
    const platform::DirectoryIdentity identity = TRY(platform::directory_identity(directory));
    for (const Frame& frame : stack_) {
        if (frame.identity == identity) return ErrorCode::SymLinkLoop;
    }
    const bool holds_output = options_.output_directory && *options_.output_directory == identity;
    stack_.push_back(Frame{std::move(owned), &directory, identity, position, path_.size(), depth, holds_output});
    return Status::success();
}

Status Walk::enter_subdirectory(platform::Directory& parent, std::uint32_t parent_position, std::string_view name,
                                std::size_t depth) {
    platform::DirectoryHandle opened = TRY(platform::open_subdirectory(parent, name));
    const std::uint32_t position = TRY(bundle_.add_directory(parent_position, name));
    platform::Directory& directory = *opened;
    return enter(directory, std::move(opened), position, depth);
}

Status Walk::add_link(platform::Directory& directory, std::uint32_t position, std::size_t depth,
                      std::string_view name) {
    const platform::LinkReading link = TRY(platform::read_link_at(directory, name));
    switch (link.kind) {
        case platform::LinkKind::SymbolicLink:
        case platform::LinkKind::MountPoint: break;
        case platform::LinkKind::Other: {
            // No line end: the error report that follows continues this line.
            write_standard_error_line({"unsupported symlink type: ", format_decimal(link.tag).view()});
            return ErrorCode::UnsupportedReparsePointType;
        }
    }
    const std::string target = TRY(link_target_text(link.target, link.relative));
    const NameSeparators separators = link_name_separators();
    if (is_absolute_target(target, separators) || climbs_above_top(depth, target, separators)) {
        // No bundle path stands for what lies outside: the file itself is
        // packed under the link's name.
        const std::optional<std::uint64_t> size = TRY(platform::linked_file_size(directory, name));
        if (!size) return Status::success();
        return bundle_.add_file(entry_key(), *size, position, name);
    }
    const std::string resolved =
        resolve_link_target(std::string_view(path_).substr(0, entry_directory_part_length_), target, separators);
    TRY(bundle_.add_alias(entry_key(), resolved));
    if (name == index_document_name) return bundle_.add_alias(directory_key(), resolved);
    return Status::success();
}

Status Walk::add_entry(const platform::DirectoryEntry& entry, const Frame& frame) {
    switch (entry.kind) {
        case platform::EntryKind::Directory:
            // What a link leads to is a tree of its own.
            return enter_subdirectory(*frame.directory, frame.position, entry.name,
                                      entry.through_link ? 0 : frame.depth + 1);
        case platform::EntryKind::File: {
            const std::string key = entry_key();
            TRY(bundle_.add_file(key, entry.size, frame.position, entry.name));
            bytes_found_ += entry.size;
            if (options_.on_file_found) options_.on_file_found(bundle_.files().size(), bytes_found_);
            if (entry.name == index_document_name) TRY(bundle_.add_alias(directory_key(), key));
            return Status::success();
        }
        case platform::EntryKind::SymbolicLink:
            return add_link(*frame.directory, frame.position, frame.depth, entry.name);
        case platform::EntryKind::Other: return Status::success();
    }
    return Status::success();
}

Status Walk::run(std::string& failed_path) {
    TRY(enter(bundle_.input_directory(), nullptr, Bundle::kInputDirectory, 0));

    while (!stack_.empty()) {
        const Frame& frame = stack_.back();
        const std::size_t directory_part_length = frame.directory_part_length;
        const Result<std::optional<platform::DirectoryEntry>> next = platform::next_directory_entry(*frame.directory);
        if (!next) {
            failed_path = path_.substr(0, directory_part_length);
            return next.error();
        }
        if (!*next) {
            stack_.pop_back();
            continue;
        }
        const platform::DirectoryEntry entry = **next;

        const bool is_directory = entry.kind == platform::EntryKind::Directory;
        if (!options_.include_dotfiles && is_left_out_dot_entry(entry.name)) {
            ++bundle_.left_out().dot_entries;
            continue;
        }
        if (frame.holds_output && !is_directory && is_output_name(entry.name)) {
            ++bundle_.left_out().pods;
            continue;
        }

        // A name is taken as it stands: only Windows separates names with a
        // backslash, and its names never hold one.
        path_.resize(directory_part_length);
        if (!path_.empty()) path_.push_back('/');
        path_.append(entry.name);
        entry_directory_part_length_ = directory_part_length;

        // `frame` may move as a subdirectory is pushed: add_entry takes what
        // it needs before that.
        const Status added = add_entry(entry, frame);
        if (!added) {
            failed_path = path_;
            return added;
        }
    }
    return Status::success();
}

}  // namespace

std::optional<std::string_view> repeated_key(const Bundle& bundle) {
    std::vector<std::string_view> keys;
    keys.reserve(bundle.files().size() + bundle.aliases().size());
    for (const SlicePair& pair : bundle.files()) keys.push_back(pair.key.view());
    for (const SlicePair& pair : bundle.aliases()) keys.push_back(pair.key.view());
    std::sort(keys.begin(), keys.end());
    const auto repeated = std::adjacent_find(keys.begin(), keys.end());
    if (repeated == keys.end()) return std::nullopt;
    return *repeated;
}

Result<Bundle> collect_bundle(std::string_view path_utf8, const WalkOptions& options, FailurePlace& failure) {
    failure = FailurePlace{};
    platform::DirectoryHandle input = TRY(platform::open_argument_directory(path_utf8));
    try {
        Bundle bundle(std::move(input));
        Walk walk(bundle, options);
        std::string failed_path;
        const Status walked = walk.run(failed_path);
        if (!walked) {
            if (!failed_path.empty()) failure = FailurePlace{FailurePlace::Kind::Entry, std::move(failed_path)};
            return walked.error();
        }
        if (const std::optional<std::string_view> key = repeated_key(bundle)) {
            failure = FailurePlace{FailurePlace::Kind::SharedKey, std::string(*key)};
            return ErrorCode::PathAlreadyExists;
        }
        return bundle;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

Result<Bundle> collect_bundle(std::string_view path_utf8) {
    FailurePlace ignored;
    return collect_bundle(path_utf8, WalkOptions{}, ignored);
}

}  // namespace sitepack
