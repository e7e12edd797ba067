#pragma once
// Directory walking: opening directories relative to their parent, enumerating
// their entries, and copying files and reading symbolic links relative to
// the directory that holds them. Names cross this boundary as UTF-8 (WTF-8 where
// the platform's UTF-16 names hold unpaired surrogates).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace sitepack::platform {

// An open directory together with its enumeration state; the layout is the
// platform's own.
class Directory;

struct CloseDirectory {
    void operator()(Directory* directory) const noexcept;
};
using DirectoryHandle = std::unique_ptr<Directory, CloseDirectory>;

// What the enumeration says an entry is, without opening it. A directory is
// also a link or junction that leads to one; a symbolic link is any other
// link, dangling ones included.
enum class EntryKind { Directory, SymbolicLink, File, Other };

struct DirectoryEntry {
    std::string_view name;  // valid until the next enumeration of its directory
    EntryKind kind;
    // A directory reached through a link or junction rather than a directory
    // itself: where it lies has nothing to do with where the link lies.
    bool through_link = false;
    // For a file, its size when it was enumerated: packing lays the output
    // out from these sizes before reading any contents.
    std::uint64_t size = 0;
};

// Identity of an open directory: two handles with equal identities reach the
// same directory, whichever names led to them.
struct DirectoryIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// Opens the directory named by the path (relative to the current directory
// unless it is absolute) for enumeration, following links. FileNotFound,
// NotDir, AccessDenied, BadPathName, ...
Result<DirectoryHandle> open_argument_directory(std::string_view path);

// Opens the entry `name` of `parent` for enumeration, following links.
Result<DirectoryHandle> open_subdirectory(Directory& parent, std::string_view name);

// The next entry of the directory, "." and ".." left out; nothing at the end.
Result<std::optional<DirectoryEntry>> next_directory_entry(Directory& directory);

Result<DirectoryIdentity> directory_identity(Directory& directory);

// The largest piece of a file held in memory while copying it, where the
// system offers no copy inside the kernel.
inline constexpr std::size_t kCopyBufferSize = 256u << 10;

// Copies the file `name` of `directory`, following links, into `output` at
// `offset`: exactly `size` bytes, the size the walk recorded for it.
// EndOfStream when the file ends sooner (it shrank since), StreamTooLong when
// more follows (it grew); otherwise the open and read failures, or
// WriteFailed. Stretches the file holds as holes may be left unwritten, so the
// output must read as zeros there already (as a new file does where nothing
// was written). On failure the output holds part of the copy.
Status copy_file_at(Directory& directory, std::string_view name, const FileHandle& output, std::uint64_t offset,
                    std::uint64_t size);

// The size of the file the link `name` of `directory` leads to, every link on
// the way followed; nothing when it leads nowhere (a dangling link) or to
// something that is not a file. SymLinkLoop for links that lead round in a
// circle; otherwise the open failures.
Result<std::optional<std::uint64_t>> linked_file_size(Directory& directory, std::string_view name);

// Whether "\" separates the names of a path, as on Windows, or is an ordinary
// character of a name, as on POSIX, where a link's target may hold it too.
bool backslash_separates_names();

enum class LinkKind { SymbolicLink, MountPoint, Other };

struct LinkReading {
    LinkKind kind = LinkKind::Other;
    std::uint32_t tag = 0;  // the platform's tag for the kind of link
    std::string target;     // as stored in the link, UTF-8
    bool relative = false;  // as the link itself declares it
};

// Reads the link `name` of `directory` itself (not what it leads to).
Result<LinkReading> read_link_at(Directory& directory, std::string_view name);

// ---------------------------------------------------------------------------
// The copy loop of copy_file_at where the bytes pass through memory.

// Copies exactly `size` bytes: `read_some(destination, room)` ->
// Result<size_t> (0 at the end of the file) reads into `buffer`, and
// `write(bytes, position)` -> Status writes each piece at its position from
// the start of the copy. Then makes sure the file ends there; that last check
// reads into a scratch byte, never past the buffer. EndOfStream when the file
// ends sooner, StreamTooLong when more follows, else the first failure of the
// two calls.
template <typename ReadSome, typename Write>
Status copy_exactly(std::uint64_t size, std::span<std::uint8_t> buffer, ReadSome read_some, Write write) {
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::uint64_t left = size - copied;
        const std::size_t room = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        const std::size_t count = TRY(read_some(buffer.data(), room));
        if (count == 0) return ErrorCode::EndOfStream;
        TRY(write(std::span<const std::uint8_t>(buffer.data(), count), copied));
        copied += count;
    }
    std::uint8_t beyond[1];
    if (TRY(read_some(beyond, sizeof beyond)) != 0) return ErrorCode::StreamTooLong;
    return Status::success();
}

}  // namespace sitepack::platform
