/*
 * Hands a whole byte range to standard output through repeated single platform writes, continuing
 * after short ones.
 */
#include "platform/standard_output.h"

#include "platform/process.h"

namespace sitepack {

Status write_all_to_standard_output(std::string_view bytes) {
    while (!bytes.empty()) {
        const Result<std::size_t> written = platform::write_standard_output(bytes);
        // A zero count would loop forever here, so it is treated as a failed write.
        if (!written || *written == 0) return ErrorCode::WriteFailed;
        bytes.remove_prefix(*written);
    }
    return Status::success();
}

}  // namespace sitepack
