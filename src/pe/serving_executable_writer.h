#pragma once
// The last step of packing mode: a copy of this program's own executable whose
// `z_fdata` section carries the section image, written as "sitepod.exe" in
// the current working directory.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/executable_size.h"
#include "base/result.h"
#include "platform/files.h"

namespace sitepack {

inline constexpr std::string_view kServingExecutableName = "sitepod.exe";

// Reads the running program's own file, enlarges its `z_fdata` section to hold
// `section_image` and writes the result as "sitepod.exe". Success prints
// nothing. Fails with OutOfMemory, the file-open errors (opening the own file,
// creating the output), SelfExecutableTooLarge, ReadFailed, the errors of
// the image edit, WriteFailed, or AccessDenied when an existing "sitepod.exe"
// may not be replaced.
Status write_serving_executable(std::span<const std::uint8_t> section_image);

// The same with the executable already opened as `source` (closed before
// returning) and the output named `output_name`.
//
// The output is first written completely under a temporary name beside it and
// only then put in place of `output_name`, so a failed run leaves an earlier
// output exactly as it was and removes its temporary file.
Status write_edited_executable(platform::FileHandle source, std::span<const std::uint8_t> section_image,
                               std::string_view output_name);

// The temporary name of this process's output: "<output_name>.<pid>.tmp".
std::string temporary_output_name(std::string_view output_name);

}  // namespace sitepack
