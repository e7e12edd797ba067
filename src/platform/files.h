#pragma once
// Whole files by name: reading the running executable, writing the output
// executable beside a temporary name and putting it in place. Names are UTF-8
// and relative names resolve against the current working directory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/result.h"

namespace sitepack::platform {

// An open file: the platform's handle or descriptor.
struct FileHandle {
    std::intptr_t value = -1;
};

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

// One read call into `into`: the count read, 0 at end of file; ReadFailed.
Result<std::size_t> read_some(FileHandle file, std::span<std::uint8_t> into);

// One write call: the count written (may be short); WriteFailed.
Result<std::size_t> write_some(FileHandle file, std::span<const std::uint8_t> bytes);

// Pushes what was written to the storage device; WriteFailed.
Status flush_file(FileHandle file);

// Closes the file; a failure (WriteFailed) can only concern data written.
Status close_file(FileHandle file);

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
