#pragma once
// Directory walking: opening directories relative to their parent, enumerating
// their entries, and reading files and symbolic links relative to the
// directory that holds them. Names cross this boundary as UTF-8 (WTF-8 where
// the platform's UTF-16 names hold unpaired surrogates).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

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
enum class EntryKind { directory, symbolic_link, file, other };

struct DirectoryEntry {
    std::string_view name;  // valid until the next enumeration of its directory
    EntryKind kind;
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

// Bytes in one block of the C heap, released with their owner.
struct ReleaseHeapBlock {
    void operator()(std::uint8_t* block) const noexcept { std::free(block); }
};
struct HeapBytes {
    std::unique_ptr<std::uint8_t, ReleaseHeapBlock> data;
    std::size_t size = 0;
};

// Reads the whole file `name` of `directory`, following links.
Result<HeapBytes> read_whole_file_at(Directory& directory, std::string_view name);

enum class LinkKind { symbolic_link, mount_point, other };

struct LinkReading {
    LinkKind kind = LinkKind::other;
    std::uint32_t tag = 0;    // the platform's tag for the kind of link
    std::string target;       // as stored in the link, UTF-8
    bool relative = false;    // as the link itself declares it
};

// Reads the link `name` of `directory` itself (not what it leads to).
Result<LinkReading> read_link_at(Directory& directory, std::string_view name);

// ---------------------------------------------------------------------------
// The read loop shared by both platforms' read_whole_file_at.

// The largest block a buffer may be.
inline constexpr std::uint64_t largest_file_buffer = static_cast<std::uint64_t>(PTRDIFF_MAX);

// The buffer grows by half plus 128 bytes whenever it is full. Nothing when
// the size would pass the largest block.
inline std::optional<std::uint64_t> grown_file_buffer_size(std::uint64_t size) {
    if (size > (largest_file_buffer - 128) / 3 * 2) return std::nullopt;
    return size + size / 2 + 128;
}

// The first buffer holds the size the file reports (1024 for an empty file),
// grown to at least 4096 bytes.
inline std::optional<std::uint64_t> first_file_buffer_size(std::uint64_t reported_size) {
    if (reported_size > largest_file_buffer) return std::nullopt;
    std::optional<std::uint64_t> size = reported_size == 0 ? 1024 : reported_size;
    while (size && *size < 4096) size = grown_file_buffer_size(*size);
    return size;
}

// Fills a heap buffer with `read_some(destination, room) -> Result<size_t>`
// until a read returns no bytes, then trims it to the bytes read. The first
// buffer size comes from `reported_size`; a file that grew meanwhile is read
// whole all the same.
template <typename ReadSome>
Result<HeapBytes> read_until_end(std::uint64_t reported_size, ReadSome read_some) {
    std::optional<std::uint64_t> capacity = first_file_buffer_size(reported_size);
    if (!capacity) return ErrorCode::OutOfMemory;
    HeapBytes bytes;
    bytes.data.reset(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(*capacity))));
    if (!bytes.data) return ErrorCode::OutOfMemory;
    for (;;) {
        if (bytes.size == *capacity) {
            capacity = grown_file_buffer_size(*capacity);
            if (!capacity) return ErrorCode::OutOfMemory;
            void* grown = std::realloc(bytes.data.get(), static_cast<std::size_t>(*capacity));
            if (grown == nullptr) return ErrorCode::OutOfMemory;
            static_cast<void>(bytes.data.release());
            bytes.data.reset(static_cast<std::uint8_t*>(grown));
        }
        const std::size_t count =
            TRY(read_some(bytes.data.get() + bytes.size, static_cast<std::size_t>(*capacity) - bytes.size));
        if (count == 0) break;
        bytes.size += count;
    }
    // Trim: shrinking keeps the block where it is or moves it once.
    if (bytes.size != *capacity) {
        void* trimmed = std::realloc(bytes.data.get(), bytes.size == 0 ? 1 : bytes.size);
        if (trimmed != nullptr) {
            static_cast<void>(bytes.data.release());
            bytes.data.reset(static_cast<std::uint8_t*>(trimmed));
        }
    }
    return bytes;
}

}  // namespace sitepack::platform
