#pragma once
// Whole files by name: reading the running executable, writing the output
// executable beside a temporary name and putting it in place. Names are UTF-8
// (WTF-8 where the platform's UTF-16 names hold unpaired surrogates, as the
// directory walk gives them) and relative names resolve against the current
// working directory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/unique_handle.h"

namespace sitepack::platform {

struct FileTraits {
    using Native = std::intptr_t;
    static constexpr Native kNone = -1;
    // Closes a file whose close has nothing to report: one that was only
    // read, or one given up after a failure.
    static void close(Native file);
};

// An open file, closed by its owner: when the FileHandle ends, or earlier by
// close_file.
using FileHandle = UniqueHandle<FileTraits>;

// Closes the file now. A failure (WriteFailed) can only concern data written,
// so a file that was written is closed this way, for the verdict.
Status close_file(FileHandle& file);

// Opens an existing file for reading (others may read, write and delete it
// meanwhile). Failures follow the file-open table (AccessDenied,
// FileNotFound, BadPathName, IsDir, NotDir, ...; anything unlisted is
// Unexpected).
Result<FileHandle> open_file_for_reading(std::string_view name);

// Opens the file this process was started from for reading.
Result<FileHandle> open_own_executable();

// Creates a file that must not exist yet, for writing; it holds a program, so
// where files carry modes it gets 0755 (whatever the process's mask says).
// An existing file of that name is PathAlreadyExists; a name still being
// deleted is waited for.
Result<FileHandle> create_new_file(std::string_view name);

// The file's size in bytes; Unexpected when it cannot be told.
Result<std::uint64_t> file_size(const FileHandle& file);

// One read call into `into`: the count read, 0 at end of file; ReadFailed.
Result<std::size_t> read_some(const FileHandle& file, std::span<std::uint8_t> into);

// Writes every byte at `offset` of the file, whatever its current position,
// continuing after partial writes; WriteFailed. Writing beyond the end leaves
// zeros between the old end and `offset`.
Status write_at(const FileHandle& file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Pushes what was written to the storage device; WriteFailed.
Status flush_file(const FileHandle& file);

// Puts the closed file `from` in place of `to` in one step, replacing an
// existing `to`. A `to` that may not be replaced (read-only, or on Windows in
// use as a running program) is AccessDenied and stays as it was; on POSIX a
// running program keeps the file it started from while the name moves on.
Status replace_file(std::string_view from, std::string_view to);

// Removes the file if it can; used to clean up after a failure.
void remove_file(std::string_view name);

// This process's id, which keeps its temporary names apart from other runs'.
std::uint32_t current_process_id();

}  // namespace sitepack::platform
