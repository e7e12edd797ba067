#include "bundle/source_collection.h"

#include <charconv>
#include <new>
#include <string>

#include "bundle/link_target.h"
#include "frame/standard_error.h"

namespace sitepack {

Bundle::Bundle(platform::DirectoryHandle input_directory) : input_directory_(std::move(input_directory)) {
    directories_.push_back(WalkedDirectory{kInputDirectory, ByteSlice{}});
}

Result<std::uint32_t> Bundle::add_directory(std::uint32_t parent, std::string_view name) {
    // Positions are 32-bit; so many directories cannot be held anyway.
    if (directories_.size() >= UINT32_MAX) return ErrorCode::OutOfMemory;
    Result<ByteSlice> kept_name = bytes_.keep(name);
    if (!kept_name) return kept_name.error();
    directories_.push_back(WalkedDirectory{parent, *kept_name});
    return static_cast<std::uint32_t>(directories_.size() - 1);
}

Status Bundle::add_file(std::string_view key, std::uint64_t size, std::uint32_t directory, std::string_view name) {
    Result<ByteSlice> kept_key = bytes_.keep(key);
    if (!kept_key) return kept_key.error();
    // The name is nearly always the end of the key; a copy is kept only when
    // it is not (a backslash inside it became "/" in the key).
    ByteSlice kept_name;
    if (key.ends_with(name)) {
        kept_name = {kept_key->data + (kept_key->size - name.size()), name.size()};
    } else {
        Result<ByteSlice> copy = bytes_.keep(name);
        if (!copy) return copy.error();
        kept_name = *copy;
    }
    files_.push_back({*kept_key, ByteSlice{nullptr, size}});
    file_locations_.push_back({directory, kept_name});
    return Status::success();
}

Status Bundle::add_alias(std::string_view key, std::string_view value) {
    Result<ByteSlice> kept_key = bytes_.keep(key);
    if (!kept_key) return kept_key.error();
    Result<ByteSlice> kept_value = bytes_.keep(value);
    if (!kept_value) return kept_value.error();
    aliases_.push_back({*kept_key, *kept_value});
    return Status::success();
}

namespace {

// A directory's file that a request for the directory itself is answered with.
constexpr std::string_view index_document_name = "index.html";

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
};

class Walk {
public:
    explicit Walk(Bundle& bundle) : bundle_(bundle) {}

    Status run();

private:
    Status enter(platform::Directory& directory, platform::DirectoryHandle owned, std::uint32_t position);
    Status enter_subdirectory(platform::Directory& parent, std::uint32_t parent_position, std::string_view name);
    Status add_link(platform::Directory& directory, std::string_view name);

    // "/" + the directory part of the current entry: "/" for the input directory.
    std::string directory_key() const { return rooted(std::string_view(path_).substr(0, entry_directory_part_length_)); }
    std::string entry_key() const { return rooted(path_); }

    static std::string rooted(std::string_view relative) {
        std::string key;
        key.reserve(relative.size() + 1);
        key.push_back('/');
        key.append(relative);
        return key;
    }

    Bundle& bundle_;
    std::vector<Frame> stack_;
    // Relative path of the current entry, components joined by "/".
    std::string path_;
    std::size_t entry_directory_part_length_ = 0;
};

// Pushes a frame for a directory the walk enters, unless that directory is
// already open further down: a link back to an ancestor would be walked
// again at every level without end.
Status Walk::enter(platform::Directory& directory, platform::DirectoryHandle owned, std::uint32_t position) {
    Result<platform::DirectoryIdentity> identity = platform::directory_identity(directory);
    if (!identity) return identity.error();
    for (const Frame& frame : stack_) {
        if (frame.identity == *identity) return ErrorCode::SymLinkLoop;
    }
    stack_.push_back(Frame{std::move(owned), &directory, *identity, position, path_.size()});
    return Status::success();
}

Status Walk::enter_subdirectory(platform::Directory& parent, std::uint32_t parent_position, std::string_view name) {
    Result<platform::DirectoryHandle> opened = platform::open_subdirectory(parent, name);
    if (!opened) return opened.error();
    Result<std::uint32_t> position = bundle_.add_directory(parent_position, name);
    if (!position) return position.error();
    platform::Directory& directory = **opened;
    return enter(directory, std::move(*opened), *position);
}

Status Walk::add_link(platform::Directory& directory, std::string_view name) {
    Result<platform::LinkReading> link = platform::read_link_at(directory, name);
    if (!link) return link.error();
    switch (link->kind) {
    case platform::LinkKind::symbolic_link:
    case platform::LinkKind::mount_point:
        break;
    case platform::LinkKind::other: {
        char digits[16];
        const auto converted = std::to_chars(digits, digits + sizeof digits, link->tag);
        // No line end: the error report that follows continues this line.
        write_standard_error_line({"unsupported symlink type: ", std::string_view(digits, converted.ptr - digits)});
        return ErrorCode::UnsupportedReparsePointType;
    }
    }
    Result<std::string> target = link_target_text(link->target, link->relative);
    if (!target) return target.error();
    // A target outside the tree has no bundle path: left out.
    if (is_absolute_target(*target)) return Status::success();
    const std::string resolved = resolve_link_target(std::string_view(path_).substr(0, entry_directory_part_length_), *target);
    if (Status added = bundle_.add_alias(entry_key(), resolved); !added) return added;
    if (name == index_document_name) return bundle_.add_alias(directory_key(), resolved);
    return Status::success();
}

Status Walk::run() {
    if (Status entered = enter(bundle_.input_directory(), nullptr, Bundle::kInputDirectory); !entered) return entered;

    while (!stack_.empty()) {
        // Copied: entering a subdirectory grows the stack.
        platform::Directory& directory = *stack_.back().directory;
        const std::uint32_t position = stack_.back().position;
        const std::size_t directory_part_length = stack_.back().directory_part_length;
        Result<std::optional<platform::DirectoryEntry>> next = platform::next_directory_entry(directory);
        if (!next) return next.error();
        if (!*next) {
            stack_.pop_back();
            continue;
        }
        const platform::DirectoryEntry entry = **next;

        path_.resize(directory_part_length);
        if (!path_.empty()) path_.push_back('/');
        for (char c : entry.name) path_.push_back(c == '\\' ? '/' : c);
        entry_directory_part_length_ = directory_part_length;

        Status done;
        switch (entry.kind) {
        case platform::EntryKind::directory:
            done = enter_subdirectory(directory, position, entry.name);
            break;
        case platform::EntryKind::file: {
            const std::string key = entry_key();
            done = bundle_.add_file(key, entry.size, position, entry.name);
            if (done && entry.name == index_document_name) done = bundle_.add_alias(directory_key(), key);
            break;
        }
        case platform::EntryKind::symbolic_link:
            done = add_link(directory, entry.name);
            break;
        case platform::EntryKind::other:
            break;
        }
        if (!done) return done.error();
    }
    return Status::success();
}

}  // namespace

Result<Bundle> collect_bundle(std::string_view path_utf8) {
    Result<platform::DirectoryHandle> input = platform::open_argument_directory(path_utf8);
    if (!input) return input.error();
    try {
        Bundle bundle(std::move(*input));
        Walk walk(bundle);
        if (Status walked = walk.run(); !walked) return walked.error();
        return bundle;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace sitepack
