// Directory walking on POSIX: every entry is opened relative to its
// directory's descriptor. A link is followed when it leads to a directory and
// is otherwise reported as a symbolic link, whose text readlink gives.
#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    if (fstatat(directory, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) return EntryKind::directory;
    return EntryKind::symbolic_link;
}

EntryKind kind_of_mode(int directory, const char* name, mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return kind_of_link(directory, name);
    if (S_ISREG(mode)) return EntryKind::file;
    return EntryKind::other;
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
        DirectoryEntry entry{name, EntryKind::other};
        switch (record->d_type) {
        case DT_DIR: entry.kind = EntryKind::directory; break;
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
            if (entry.kind == EntryKind::file) entry.size = static_cast<std::uint64_t>(status.st_size);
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

Status read_file_at(Directory& directory, std::string_view name, std::span<std::uint8_t> into) {
    const std::string terminated(name);
    if (name.find('\0') != std::string_view::npos) return ErrorCode::BadPathName;
    int file;
    do {
        file = openat(directory.descriptor(), terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return open_error(errno);

    const Status read = read_exactly(into, [file](std::uint8_t* destination, std::size_t room) -> Result<std::size_t> {
        constexpr std::size_t most_per_call = 0x7FFFF000;
        for (;;) {
            const ssize_t count = ::read(file, destination, room < most_per_call ? room : most_per_call);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno == EINTR) continue;
            if (errno == EPIPE) return std::size_t{0};
            return read_error(errno);
        }
    });
    close(file);
    return read;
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
    link.kind = LinkKind::symbolic_link;
    link.relative = target.empty() || target[0] != '/';
    link.target = std::move(target);
    return link;
}

}  // namespace sitepack::platform
