#pragma once
// The packing step of --compress: every file of a compressible type and of
// at least 1 KiB gets its gzip and brotli forms ("X.gz", "X.br") added to the
// bundle as files held in memory, each only where it saves at least 10% and
// no entry of that name is in the tree already (the tree's own is kept).

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "bundle/source_collection.h"

namespace sitepack {

// Reads each such file through `input_path` (the directory the bundle was
// walked from) and compresses them on every core. Returns the number of
// variants added. Fails with the read failures (`failure` names the file) or
// OutOfMemory; a file the encoders refuse gets no variant.
Result<std::uint64_t> add_compressed_variants(Bundle& bundle, std::string_view input_path, FailurePlace& failure);

}  // namespace sitepack
