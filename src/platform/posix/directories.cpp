// Directory walking on POSIX: every entry is opened relative to its
// directory's descriptor. A link is followed when it leads to a directory and
// is otherwise reported as a symbolic link, whose text readlink gives.
#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

namespace sitepack::platform {

class Directory {
public:
    explicit Directory(DIR* stream) : stream(stream) {}
    ~Directory() { closedir(stream); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    int descriptor() const { return dirfd(stream); }

    DIR* stream;
};

void CloseDirectory::operator()(Directory* directory) const noexcept { delete directory; }

namespace {

ErrorCode open_error(int error) {
    switch (error) {
        case ENOENT: return ErrorCode::FileNotFound;
        case ENOTDIR: return ErrorCode::NotDir;
        case EISDIR: return ErrorCode::IsDir;
        case EACCES:
        case EPERM: return ErrorCode::AccessDenied;
        case ENAMETOOLONG: return ErrorCode::NameTooLong;
        case ELOOP: return ErrorCode::SymLinkLoop;
        case EEXIST: return ErrorCode::PathAlreadyExists;
        case ENXIO:
        case ENODEV: return ErrorCode::NoDevice;
        case EBUSY: return ErrorCode::DeviceBusy;
        case ETXTBSY: return ErrorCode::FileBusy;
        case EMFILE: return ErrorCode::ProcessFdQuotaExceeded;
        case ENFILE: return ErrorCode::SystemFdQuotaExceeded;
        case ENOMEM: return ErrorCode::SystemResources;
        case EINVAL: return ErrorCode::BadPathName;
        default: return ErrorCode::Unexpected;
    }
}

ErrorCode read_error(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return ErrorCode::AccessDenied;
        case EBADF: return ErrorCode::NotOpenForReading;
        case EISDIR: return ErrorCode::IsDir;
        case EIO: return ErrorCode::InputOutput;
        case ECONNRESET: return ErrorCode::ConnectionResetByPeer;
        case ENOMEM: return ErrorCode::SystemResources;
        default: return ErrorCode::Unexpected;
    }
}

Result<DirectoryHandle> open_directory_at(int parent, std::string_view name) {
    const std::string terminated(name);
    if (name.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    int descriptor;
    do {
        descriptor = openat(parent, terminated.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return open_error(errno);
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        close(descriptor);
        return open_error(error);
    }
    return DirectoryHandle(new Directory(stream));
}

// A link counts as a directory when it leads to one; any other link,
// dangling ones included, is a symbolic link.
EntryKind kind_of_link(int directory, const char* name) {
    struct stat target;
    if (fstatat(directory, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) return EntryKind::Directory;
    return EntryKind::SymbolicLink;
}

EntryKind kind_of_mode(int directory, const char* name, mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return kind_of_link(directory, name);
    if (S_ISREG(mode)) return EntryKind::File;
    return EntryKind::Other;
}

}  // namespace

Result<DirectoryHandle> open_argument_directory(std::string_view path) { return open_directory_at(AT_FDCWD, path); }

Result<DirectoryHandle> open_subdirectory(Directory& parent, std::string_view name) {
    return open_directory_at(parent.descriptor(), name);
}

Result<std::optional<DirectoryEntry>> next_directory_entry(Directory& directory) {
    for (;;) {
        errno = 0;
        const dirent* record = readdir(directory.stream);
        if (record == nullptr) {
            if (errno == 0) return std::optional<DirectoryEntry>();
            return errno == EACCES || errno == EPERM ? ErrorCode::AccessDenied : ErrorCode::Unexpected;
        }
        const std::string_view name(record->d_name);
        if (name == "." || name == "..") continue;
        DirectoryEntry entry{name, EntryKind::Other};
        switch (record->d_type) {
            case DT_DIR: entry.kind = EntryKind::Directory; break;
            case DT_LNK:
                entry.kind = kind_of_link(directory.descriptor(), record->d_name);
                entry.through_link = true;
                break;
            case DT_REG:
            case DT_UNKNOWN: {
                // The size of a file, and on some file systems the type, take a
                // separate query.
                struct stat status;
                if (fstatat(directory.descriptor(), record->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    return open_error(errno);
                }
                entry.kind = kind_of_mode(directory.descriptor(), record->d_name, status.st_mode);
                entry.through_link = S_ISLNK(status.st_mode);
                if (entry.kind == EntryKind::File) entry.size = static_cast<std::uint64_t>(status.st_size);
                break;
            }
            default: break;
        }
        return std::optional<DirectoryEntry>(entry);
    }
}

Result<DirectoryIdentity> directory_identity(Directory& directory) {
    struct stat status;
    if (fstat(directory.descriptor(), &status) != 0) return ErrorCode::Unexpected;
    return DirectoryIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

namespace {

int output_descriptor(const FileHandle& output) { return static_cast<int>(output.native()); }

// Copies [from, from + length) of `source` to `at` in the output through a
// fixed buffer. EndOfStream when the source ends sooner.
Status copy_through_buffer(int source, std::uint64_t from, std::uint64_t length, const FileHandle& output,
                           std::uint64_t at) {
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferSize]);
    if (!buffer) return ErrorCode::OutOfMemory;
    while (length != 0) {
        const std::size_t wanted = length < kCopyBufferSize ? static_cast<std::size_t>(length) : kCopyBufferSize;
        const ssize_t count = ::pread(source, buffer.get(), wanted, static_cast<off_t>(from));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return read_error(errno);
        if (count == 0) return ErrorCode::EndOfStream;
        TRY(write_at(output, at, {buffer.get(), static_cast<std::size_t>(count)}));
        from += static_cast<std::uint64_t>(count);
        at += static_cast<std::uint64_t>(count);
        length -= static_cast<std::uint64_t>(count);
    }
    return Status::success();
}

// The same inside the kernel where it can; whatever it cannot copy (another
// file system on an older kernel, a file system that copies nothing, any
// failure) goes through the buffer, which reports the precise error.
Status copy_range(int source, std::uint64_t from, std::uint64_t length, const FileHandle& output, std::uint64_t at) {
    constexpr std::uint64_t most_per_call = 1u << 30;
    while (length != 0) {
        loff_t source_at = static_cast<loff_t>(from);
        loff_t output_at = static_cast<loff_t>(at);
        const ssize_t count = ::copy_file_range(source, &source_at, output_descriptor(output), &output_at,
                                                static_cast<std::size_t>(std::min(length, most_per_call)), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return copy_through_buffer(source, from, length, output, at);
        from += static_cast<std::uint64_t>(count);
        at += static_cast<std::uint64_t>(count);
        length -= static_cast<std::uint64_t>(count);
    }
    return Status::success();
}

// Files smaller than this are read whole in one call and written in another:
// the kernel's copy saves nothing at that size, and holes do not matter.
constexpr std::uint64_t kSmallFile = 64u << 10;

// Reads one byte more than `size` asks for: a regular file that gives fewer
// than asked has ended, so one read both takes the bytes and tells whether
// more follow.
Status copy_small_file(int source, std::uint64_t size, const FileHandle& output, std::uint64_t at) {
    std::uint8_t bytes[kSmallFile + 1];
    const std::size_t wanted = static_cast<std::size_t>(size) + 1;
    std::size_t filled = 0;
    for (;;) {
        const ssize_t count = ::read(source, bytes + filled, wanted - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return read_error(errno);
        filled += static_cast<std::size_t>(count);
        if (count == 0 || filled == wanted || filled == size) break;
    }
    if (filled < size) return ErrorCode::EndOfStream;
    if (filled > size) return ErrorCode::StreamTooLong;
    return write_at(output, at, {bytes, filled});
}

// Whether the file is still exactly `size` bytes long: its last byte is there
// and nothing follows it.
Status check_ends_at(int source, std::uint64_t size) {
    std::uint8_t scratch[2];
    for (;;) {
        const std::uint64_t from = size == 0 ? 0 : size - 1;
        const ssize_t count = ::pread(source, scratch, sizeof scratch, static_cast<off_t>(from));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return read_error(errno);
        const std::uint64_t expected = size == 0 ? 0 : 1;
        if (static_cast<std::uint64_t>(count) < expected) return ErrorCode::EndOfStream;
        if (static_cast<std::uint64_t>(count) > expected) return ErrorCode::StreamTooLong;
        return Status::success();
    }
}

}  // namespace

Status copy_file_at(Directory& directory, std::string_view name, const FileHandle& output, std::uint64_t offset,
                    std::uint64_t size) {
    const std::string terminated(name);
    if (name.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    int opened;
    do {
        opened = openat(directory.descriptor(), terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return open_error(errno);
    const FileHandle source(opened);
    if (size < kSmallFile) return copy_small_file(opened, size, output, offset);

    // Only the stretches that hold data are copied: a hole reads as zeros in
    // the output as well. A file system that knows no holes calls the whole
    // file data.
    std::uint64_t position = 0;
    while (position < size) {
        const off_t data = ::lseek(opened, static_cast<off_t>(position), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
        const std::uint64_t data_at = data < 0 ? position : static_cast<std::uint64_t>(data);
        if (data_at >= size) break;
        const off_t hole = ::lseek(opened, static_cast<off_t>(data_at), SEEK_HOLE);
        const std::uint64_t data_end = hole < 0 ? size : std::min(static_cast<std::uint64_t>(hole), size);
        TRY(copy_range(opened, data_at, data_end - data_at, output, offset + data_at));
        position = data_end;
    }
    return check_ends_at(opened, size);
}

Result<std::optional<std::uint64_t>> linked_file_size(Directory& directory, std::string_view name) {
    const std::string terminated(name);
    if (name.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    struct stat target;
    if (fstatat(directory.descriptor(), terminated.c_str(), &target, 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::uint64_t>();
        return open_error(errno);
    }
    if (!S_ISREG(target.st_mode)) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(target.st_size));
}

bool backslash_separates_names() { return false; }

Result<LinkReading> read_link_at(Directory& directory, std::string_view name) {
    const std::string terminated(name);
    if (name.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    std::string target(256, '\0');
    for (;;) {
        const ssize_t count = readlinkat(directory.descriptor(), terminated.c_str(), target.data(), target.size());
        if (count < 0) return errno == EINVAL ? ErrorCode::NotLink : open_error(errno);
        if (static_cast<std::size_t>(count) < target.size()) {
            target.resize(static_cast<std::size_t>(count));
            break;
        }
        // Possibly cut short: try again with more room.
        target.resize(target.size() * 2);
    }
    LinkReading link;
    link.kind = LinkKind::SymbolicLink;
    link.relative = target.empty() || target[0] != '/';
    link.target = std::move(target);
    return link;
}

}  // namespace sitepack::platform
