#pragma once
// The last step of packing mode: a copy of this program's own executable whose
// `z_fdata` section carries the section image, written in the current working
// directory as "sitepod.exe" by the Windows product (a PE image) and as
// "sitepod" by the native Linux product (an ELF image).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/executable_size.h"
#include "base/result.h"
#include "platform/files.h"

namespace sitepack {

// The output's name without the suffix of its format (".exe" for PE).
inline constexpr std::string_view kServingExecutableStem = "sitepod";

// Writes the section image into the output file at `section_image_at`
// (platform::write_at, platform::copy_file_at): exactly the announced number
// of bytes, every one of which it must write or leave reading as zero. The
// output holds nothing else there yet. A failure ends the run with that error
// and no output.
using SectionImageFiller = std::function<Status(const platform::FileHandle& output, std::uint64_t section_image_at)>;

// Reads the running program's own file, enlarges its `z_fdata` section to hold
// a section image of `section_image_size` bytes and writes the result as
// "sitepod.exe" or "sitepod" (by the own file's format) in order: the
// edited head, the section image, which `fill` writes where it lies in the
// output, so that it is never held in memory, and the edited tail. Success
// prints nothing. Fails with OutOfMemory, the file-open errors (opening the
// own file, creating the output), SelfExecutableTooLarge, ReadFailed, the
// errors of the image edit, whatever `fill` returns, WriteFailed, or
// AccessDenied when an existing output may not be replaced.
Status write_serving_executable(std::uint64_t section_image_size, const SectionImageFiller& fill);

// The same with the executable already opened as `source` (closed before
// returning) and the output named `output_stem` followed by the suffix of the
// source's format (executable_name_suffix).
//
// The output is first written completely under a temporary name beside it
// (executable by everyone where files carry modes) and only then put in place
// of the output name, so a failed run leaves an earlier output exactly as it
// was and removes its temporary file.
Status write_edited_executable(platform::FileHandle source, std::uint64_t section_image_size,
                               const SectionImageFiller& fill, std::string_view output_stem);

// The temporary name of this process's output: "<output_name>.<pid>.tmp".
std::string temporary_output_name(std::string_view output_name);

}  // namespace sitepack
