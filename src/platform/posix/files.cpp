// Whole-file operations on POSIX.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sitepack::platform {
namespace {

// The file-open table, for errno.
ErrorCode error_from_errno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ETXTBSY:
        case EBUSY: return ErrorCode::AccessDenied;
        case ENOENT: return ErrorCode::FileNotFound;
        case ENAMETOOLONG:
        case EILSEQ: return ErrorCode::BadPathName;
        case EEXIST: return ErrorCode::PathAlreadyExists;
        case ENXIO:
        case ENODEV: return ErrorCode::NoDevice;
        case EISDIR: return ErrorCode::IsDir;
        case ENOTDIR: return ErrorCode::NotDir;
        default: return ErrorCode::Unexpected;
    }
}

Result<FileHandle> open_with(const std::string& name, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return FileHandle(fd);
        if (errno != EINTR) return error_from_errno(errno);
    }
}

int descriptor(const FileHandle& file) { return static_cast<int>(file.native()); }

}  // namespace

Result<FileHandle> open_file_for_reading(std::string_view name) {
    const std::string path(name);
    Result<FileHandle> opened = open_with(path, O_RDONLY, 0);
    if (!opened) return opened;
    // A directory opens for reading on POSIX; the file-open table calls it IsDir.
    struct stat status {};
    if (::fstat(descriptor(*opened), &status) == 0 && S_ISDIR(status.st_mode)) return ErrorCode::IsDir;
    return opened;
}

Result<FileHandle> open_own_executable() { return open_file_for_reading("/proc/self/exe"); }

// rwxr-xr-x: the output is a program that everyone may run.
constexpr mode_t kProgramMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

Result<FileHandle> create_new_file(std::string_view name) {
    FileHandle created = TRY(open_with(std::string(name), O_WRONLY | O_CREAT | O_EXCL, kProgramMode));
    // The process's file mode mask may have taken bits away at creation.
    if (::fchmod(descriptor(created), kProgramMode) != 0) {
        const int error = errno;
        created.reset();
        ::unlink(std::string(name).c_str());
        return error_from_errno(error);
    }
    return created;
}

Result<std::uint64_t> file_size(const FileHandle& file) {
    struct stat status {};
    if (::fstat(descriptor(file), &status) != 0) return ErrorCode::Unexpected;
    return static_cast<std::uint64_t>(status.st_size);
}

Result<std::size_t> read_some(const FileHandle& file, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t count = ::read(descriptor(file), into.data(), into.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return ErrorCode::ReadFailed;
    }
}

Status write_at(const FileHandle& file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::pwrite(descriptor(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return ErrorCode::WriteFailed;
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
    }
    return Status::success();
}

Status flush_file(const FileHandle& file) {
    if (::fsync(descriptor(file)) == 0) return Status::success();
    // Files that cannot be synchronised (pipes, some special files) have
    // nothing to flush.
    if (errno == EINVAL || errno == EROFS) return Status::success();
    return ErrorCode::WriteFailed;
}

Status close_file(FileHandle& file) {
    if (!file.valid()) return Status::success();
    // The descriptor is released even when close reports an error; retrying
    // after EINTR could close a descriptor opened meanwhile.
    if (::close(static_cast<int>(file.release())) == 0 || errno == EINTR) return Status::success();
    return ErrorCode::WriteFailed;
}

void FileTraits::close(Native file) { ::close(static_cast<int>(file)); }

Status replace_file(std::string_view from, std::string_view to) {
    const std::string target(to);
    // rename would replace a read-only file; a read-only output is kept, as
    // on Windows. The mode bits decide, not access(): the superuser may write
    // anything.
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0) {
        return ErrorCode::AccessDenied;
    }
    if (::rename(std::string(from).c_str(), target.c_str()) == 0) return Status::success();
    return error_from_errno(errno);
}

void remove_file(std::string_view name) { ::unlink(std::string(name).c_str()); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace sitepack::platform
