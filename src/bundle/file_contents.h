#pragma once
// The second half of collecting: once the output is laid out from the sizes
// the walk recorded, every file's bytes are copied from the file straight to
// their place in the output file. No file is ever held in memory whole.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "bundle/source_collection.h"
#include "platform/files.h"

namespace sitepack {

// Copies file i of bundle.files() into `output` at `at` + places[i], exactly
// the size the walk recorded for it. A file the bundle holds in memory is
// written from there. The files are copied in walk order, each
// relative to its directory, and each directory is opened once, relative to
// its parent, so no path longer than one name is ever formed.
//
// A file whose size changed since the walk fails with EndOfStream (it
// shrank) or StreamTooLong (it grew); otherwise the open, read and write
// failures. On failure the output holds whatever was copied so far, and
// `failure`, when given, names the file.
Status copy_file_contents(Bundle& bundle, std::span<const std::uint64_t> places, const platform::FileHandle& output,
                          std::uint64_t at, FailurePlace* failure = nullptr);

}  // namespace sitepack
