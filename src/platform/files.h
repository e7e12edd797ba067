#pragma once
// Whole files by name: reading the running executable, writing the output
// executable beside a temporary name and putting it in place. Names are UTF-8
// and relative names resolve against the current working directory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace sitepack::platform {

class FileHandle;

// Closes the file now. A failure (WriteFailed) can only concern data written,
// so a file that was written is closed this way, for the verdict.
Status close_file(FileHandle& file);

// Closes a file whose close has nothing to report: one that was only read, or
// one given up after a failure. What a FileHandle does when it ends.
void close_file_quietly(FileHandle& file);

// An open file, closed by its owner: when the FileHandle ends, or earlier by
// close_file. Move-only; a default-made or moved-from FileHandle holds none.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t native) : native_(native) {}
    ~FileHandle() { close_file_quietly(*this); }
    FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            close_file_quietly(*this);
            native_ = other.release();
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return native_ != kNone; }
    // The platform's handle or descriptor.
    std::intptr_t native() const { return native_; }
    // Gives up ownership: the handle is returned and no longer closed here.
    std::intptr_t release() {
        const std::intptr_t native = native_;
        native_ = kNone;
        return native;
    }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t native_ = kNone;
};

// Opens an existing file for reading (others may read, write and delete it
// meanwhile). Failures follow the file-open table (AccessDenied,
// FileNotFound, BadPathName, IsDir, NotDir, ...; anything unlisted is
// Unexpected).
Result<FileHandle> open_file_for_reading(std::string_view name);

// Opens the file this process was started from for reading.
Result<FileHandle> open_own_executable();

// Creates a file that must not exist yet, for writing. An existing file of
// that name is PathAlreadyExists; a name still being deleted is waited for.
Result<FileHandle> create_new_file(std::string_view name);

// One read call into `into`: the count read, 0 at end of file; ReadFailed.
Result<std::size_t> read_some(const FileHandle& file, std::span<std::uint8_t> into);

// One write call: the count written (may be short); WriteFailed.
Result<std::size_t> write_some(const FileHandle& file, std::span<const std::uint8_t> bytes);

// Pushes what was written to the storage device; WriteFailed.
Status flush_file(const FileHandle& file);

// Puts the closed file `from` in place of `to` in one step, replacing an
// existing `to`. A `to` that may not be replaced (read-only, or in use as a
// running program) is AccessDenied and stays as it was.
Status replace_file(std::string_view from, std::string_view to);

// Removes the file if it can; used to clean up after a failure.
void remove_file(std::string_view name);

// This process's id, which keeps its temporary names apart from other runs'.
std::uint32_t current_process_id();

}  // namespace sitepack::platform
