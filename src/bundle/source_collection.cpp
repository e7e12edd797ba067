#include "bundle/source_collection.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/number_format.h"
#include "platform/standard_error.h"
#include "bundle/link_target.h"

namespace sitepack {

ByteSlice Bundle::keep(platform::HeapBytes bytes) {
    const ByteSlice slice{bytes.data.get(), bytes.size};
    storage_.push_back(std::move(bytes));
    return slice;
}

Result<ByteSlice> Bundle::keep_copy(std::string_view bytes) {
    platform::HeapBytes copy;
    copy.data.reset(static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size())));
    if (!copy.data) return ErrorCode::OutOfMemory;
    if (!bytes.empty()) std::memcpy(copy.data.get(), bytes.data(), bytes.size());
    copy.size = bytes.size();
    return keep(std::move(copy));
}

Status Bundle::add_file(std::string_view key, platform::HeapBytes contents) {
    const ByteSlice kept_key = TRY(keep_copy(key));
    files_.push_back({kept_key, keep(std::move(contents))});
    return Status::success();
}

Status Bundle::add_alias(std::string_view key, std::string_view value) {
    const ByteSlice kept_key = TRY(keep_copy(key));
    const ByteSlice kept_value = TRY(keep_copy(value));
    aliases_.push_back({kept_key, kept_value});
    return Status::success();
}

namespace {

// A directory's file that a request for the directory itself is answered with.
constexpr std::string_view index_document_name = "index.html";

// One open directory of the walk, the input directory at the bottom.
struct Frame {
    platform::DirectoryHandle directory;
    platform::DirectoryIdentity identity;
    // Length of this directory's own relative path at the start of the
    // walk's path (0 for the input directory).
    std::size_t directory_part_length = 0;
};

class Walk {
public:
    Result<Bundle> run(std::string_view argument);

private:
    Status enter(platform::DirectoryHandle directory);
    Status add_file(platform::Directory& directory, std::string_view name);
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

    Bundle bundle_;
    std::vector<Frame> stack_;
    // Relative path of the current entry, components joined by "/".
    std::string path_;
    std::size_t entry_directory_part_length_ = 0;
};

// Pushes a frame for a directory the walk enters, unless that directory is
// already open further down: a link back to an ancestor would be walked
// again at every level without end.
Status Walk::enter(platform::DirectoryHandle directory) {
    const platform::DirectoryIdentity identity = TRY(platform::directory_identity(*directory));
    for (const Frame& frame : stack_) {
        if (frame.identity == identity) return ErrorCode::SymLinkLoop;
    }
    stack_.push_back(Frame{std::move(directory), identity, path_.size()});
    return Status::success();
}

Status Walk::add_file(platform::Directory& directory, std::string_view name) {
    platform::HeapBytes contents = TRY(platform::read_whole_file_at(directory, name));
    const std::string key = entry_key();
    TRY(bundle_.add_file(key, std::move(contents)));
    if (name == index_document_name) return bundle_.add_alias(directory_key(), key);
    return Status::success();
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

Result<Bundle> Walk::run(std::string_view argument) {
    TRY(enter(TRY(platform::open_argument_directory(argument))));

    while (!stack_.empty()) {
        platform::Directory& directory = *stack_.back().directory;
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
            TRY(enter(TRY(platform::open_subdirectory(directory, entry.name))));
            break;
        case platform::EntryKind::file:
            TRY(add_file(directory, entry.name));
            break;
        case platform::EntryKind::symbolic_link:
            TRY(add_link(directory, entry.name));
            break;
        case platform::EntryKind::other:
            break;
        }
    }
    return std::move(bundle_);
}

}  // namespace

Result<Bundle> collect_bundle(std::string_view path_utf8) {
    try {
        Walk walk;
        return walk.run(path_utf8);
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace sitepack
