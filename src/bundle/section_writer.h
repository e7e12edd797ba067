#pragma once
// Writing a laid-out section image into the output file where it lies: the
// record and the maps through one small staging buffer, then each file's
// bytes copied from the file to its place. Memory stays the same whatever the
// files hold.

#include <cstdint>

#include "base/result.h"
#include "bundle/path_map.h"
#include "bundle/section_image.h"
#include "bundle/source_collection.h"
#include "platform/files.h"

namespace sitepack {

// Writes the image `layout` describes into `output` at `at`: `front`, the keys
// of `files` (the map it was laid out from) in map order, `back`, then the
// contents of the bundle's files (the list `files` was built from).
// Fails with WriteFailed, OutOfMemory and the failures of copy_file_contents,
// which names a failed file in `failure` when given.
Status write_section_image(const SectionLayout& layout, const PathMap& files, Bundle& bundle,
                           const platform::FileHandle& output, std::uint64_t at, FailurePlace* failure = nullptr);

}  // namespace sitepack
