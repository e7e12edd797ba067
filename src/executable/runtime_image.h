#pragma once
// A runtime named on the command line: another packer's executable, of either
// product, that a pod is built from instead of this program's own file. It is
// checked whole before anything is written: it must be an executable of
// either format whose `z_fdata` the editor of its format can enlarge, carry
// this build's identity, and still hold the packer's empty record.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "executable/executable_format.h"
#include "platform/files.h"

namespace sitepack {

// Checks an executable's bytes as a runtime and gives its format. Fails with
// - RuntimeNotExecutable: neither an ELF nor a PE executable, or one whose
//   `z_fdata` its format's editor cannot enlarge;
// - RuntimeIncompatible: no build identity, or one that serves another
//   bundle format than this packer writes;
// - RuntimeHoldsSite: its `z_fdata` already carries a site (it is a pod).
// `complete` is false when `image` is only the start of a longer file.
Result<ExecutableFormat> check_runtime_image(std::span<const std::uint8_t> image, bool complete);

// The runtime file opened for the writer, and its format.
struct RuntimeImage {
    platform::FileHandle file;
    ExecutableFormat format = ExecutableFormat::Elf;
};

// The format of this program's own file, which a pod built without a
// runtime takes. Fails with the file-open errors and ReadFailed.
Result<ExecutableFormat> own_executable_format();

// Reads the file named `path`, checks it as above and opens it again, from
// its start, for the writer. Fails also with the file-open errors and
// ReadFailed.
Result<RuntimeImage> open_runtime_image(std::string_view path);

}  // namespace sitepack
