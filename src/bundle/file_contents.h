#pragma once
// The second half of collecting: once the output is laid out from the sizes
// the walk recorded, every file's bytes are read straight into their place
// in it. No file is ever held in a buffer of its own.

#include <cstdint>
#include <span>

#include "bundle/source_collection.h"
#include "base/result.h"

namespace sitepack {

// Reads file i of bundle.files() into places[i], which holds exactly the
// size the walk recorded for it. The files are read in walk order, each
// relative to its directory, and each directory is opened once, relative to
// its parent, so no path longer than one name is ever formed.
//
// A file whose size changed since the walk fails with EndOfStream (it
// shrank) or StreamTooLong (it grew); otherwise the open and read failures.
// On failure the places hold whatever was read so far, and `failure`, when
// given, names the file.
Status read_file_contents(Bundle& bundle, std::span<const std::span<std::uint8_t>> places,
                          FailurePlace* failure = nullptr);

}  // namespace sitepack
