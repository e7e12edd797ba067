#include "bundle/file_contents.h"

#include <cassert>
#include <new>
#include <vector>

namespace sitepack {
namespace {

// The directories open from the input directory down to the one whose files
// are being read. The walk visited each directory's files and subdirectories
// before moving on, so following its order a directory is opened once and
// closed when the reading has left it.
class OpenDirectories {
public:
    explicit OpenDirectories(Bundle& bundle) : bundle_(bundle) {}

    // The open directory at `position` of the bundle's directory list.
    Result<platform::Directory*> reach(std::uint32_t position) {
        if (!chain_.empty() && chain_.back().position == position) return chain_.back().directory.get();

        // The directories from the input directory (left out) down to the
        // wanted one, nearest first.
        descent_.clear();
        for (std::uint32_t at = position; at != Bundle::kInputDirectory; at = bundle_.directories()[at].parent) {
            descent_.push_back(at);
        }
        std::size_t shared = 0;
        while (shared < chain_.size() && shared < descent_.size() &&
               chain_[shared].position == descent_[descent_.size() - 1 - shared]) {
            ++shared;
        }
        while (chain_.size() > shared) chain_.pop_back();
        while (chain_.size() < descent_.size()) {
            const std::uint32_t next = descent_[descent_.size() - 1 - chain_.size()];
            platform::Directory& parent = chain_.empty() ? bundle_.input_directory() : *chain_.back().directory;
            platform::DirectoryHandle opened =
                TRY(platform::open_subdirectory(parent, bundle_.directories()[next].name.view()));
            chain_.push_back(OpenDirectory{next, std::move(opened)});
        }
        return chain_.empty() ? &bundle_.input_directory() : chain_.back().directory.get();
    }

private:
    struct OpenDirectory {
        std::uint32_t position;
        platform::DirectoryHandle directory;
    };

    Bundle& bundle_;
    std::vector<OpenDirectory> chain_;
    std::vector<std::uint32_t> descent_;
};

}  // namespace

Status copy_file_contents(Bundle& bundle, std::span<const std::uint64_t> places, const platform::FileHandle& output,
                          std::uint64_t at, FailurePlace* failure) {
    assert(places.size() == bundle.files().size());
    try {
        OpenDirectories open(bundle);
        for (std::size_t i = 0; i < places.size(); ++i) {
            const FileLocation& location = bundle.file_locations()[i];
            Status copied = ErrorCode::Unexpected;
            if (location.held) {
                const ByteSlice held = bundle.files()[i].value;
                copied = platform::write_at(output, at + places[i], {held.data, static_cast<std::size_t>(held.size)});
            } else if (const Result<platform::Directory*> directory = open.reach(location.directory)) {
                copied = platform::copy_file_at(**directory, location.name.view(), output, at + places[i],
                                                bundle.files()[i].value.size);
            } else {
                copied = directory.error();
            }
            if (!copied) {
                // The key is "/" and the path relative to the input directory.
                if (failure)
                    *failure = {FailurePlace::Kind::Entry, std::string(bundle.files()[i].key.view().substr(1))};
                return copied;
            }
        }
        return Status::success();
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace sitepack
