// The build without the brotli library (Debian packages none for the Windows
// cross compiler): files are stored with gzip alone.
#include "compress/variant_encoders.h"

namespace sitepack {

bool brotli_is_built_in() { return false; }

Result<std::vector<std::uint8_t>> brotli_encode(std::span<const std::uint8_t>) { return ErrorCode::CompressionFailed; }

}  // namespace sitepack
