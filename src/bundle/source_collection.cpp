#include "bundle/source_collection.h"

#include <new>
#include <string>

#include "base/number_format.h"
#include "platform/standard_error.h"
#include "bundle/link_target.h"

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
    // The name is nearly always the end of the key; a copy is kept only when
    // it is not (a backslash inside it became "/" in the key).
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
    const platform::DirectoryIdentity identity = TRY(platform::directory_identity(directory));
    for (const Frame& frame : stack_) {
        if (frame.identity == identity) return ErrorCode::SymLinkLoop;
    }
    stack_.push_back(Frame{std::move(owned), &directory, identity, position, path_.size()});
    return Status::success();
}

Status Walk::enter_subdirectory(platform::Directory& parent, std::uint32_t parent_position, std::string_view name) {
    platform::DirectoryHandle opened = TRY(platform::open_subdirectory(parent, name));
    const std::uint32_t position = TRY(bundle_.add_directory(parent_position, name));
    platform::Directory& directory = *opened;
    return enter(directory, std::move(opened), position);
}

Status Walk::add_link(platform::Directory& directory, std::string_view name) {
    const platform::LinkReading link = TRY(platform::read_link_at(directory, name));
    switch (link.kind) {
    case platform::LinkKind::symbolic_link:
    case platform::LinkKind::mount_point:
        break;
    case platform::LinkKind::other: {
        // No line end: the error report that follows continues this line.
        write_standard_error_line({"unsupported symlink type: ", format_decimal(link.tag).view()});
        return ErrorCode::UnsupportedReparsePointType;
    }
    }
    const std::string target = TRY(link_target_text(link.target, link.relative));
    // A target outside the tree has no bundle path: left out.
    if (is_absolute_target(target)) return Status::success();
    const std::string resolved = resolve_link_target(std::string_view(path_).substr(0, entry_directory_part_length_), target);
    TRY(bundle_.add_alias(entry_key(), resolved));
    if (name == index_document_name) return bundle_.add_alias(directory_key(), resolved);
    return Status::success();
}

Status Walk::run() {
    TRY(enter(bundle_.input_directory(), nullptr, Bundle::kInputDirectory));

    while (!stack_.empty()) {
        // Copied: entering a subdirectory grows the stack.
        platform::Directory& directory = *stack_.back().directory;
        const std::uint32_t position = stack_.back().position;
        const std::size_t directory_part_length = stack_.back().directory_part_length;
        const std::optional<platform::DirectoryEntry> next = TRY(platform::next_directory_entry(directory));
        if (!next) {
            stack_.pop_back();
            continue;
        }
        const platform::DirectoryEntry entry = *next;

        path_.resize(directory_part_length);
        if (!path_.empty()) path_.push_back('/');
        for (char c : entry.name) path_.push_back(c == '\\' ? '/' : c);
        entry_directory_part_length_ = directory_part_length;

        switch (entry.kind) {
        case platform::EntryKind::directory:
            TRY(enter_subdirectory(directory, position, entry.name));
            break;
        case platform::EntryKind::file: {
            const std::string key = entry_key();
            TRY(bundle_.add_file(key, entry.size, position, entry.name));
            if (entry.name == index_document_name) TRY(bundle_.add_alias(directory_key(), key));
            break;
        }
        case platform::EntryKind::symbolic_link:
            TRY(add_link(directory, entry.name));
            break;
        case platform::EntryKind::other:
            break;
        }
    }
    return Status::success();
}

}  // namespace

Result<Bundle> collect_bundle(std::string_view path_utf8) {
    platform::DirectoryHandle input = TRY(platform::open_argument_directory(path_utf8));
    try {
        Bundle bundle(std::move(input));
        Walk walk(bundle);
        TRY(walk.run());
        return bundle;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace sitepack
