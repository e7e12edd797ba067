/*
 * Compresses a file in each encoding this build has and keeps only the forms that save at least a
 * tenth, gzip before brotli.
 */
#include "compress/variant_choice.h"

#include <new>

#include "compress/variant_encoders.h"

namespace sitepack {

// For example, 900 compressed bytes of 1000 pass (9000 ≤ 9000), and 901 do not (9010 > 9000).
bool saves_enough(std::uint64_t compressed, std::uint64_t original) {
    // Both sides times ten: no rounding, and sizes far below 2^60.
    return compressed * 10 <= original * 9;
}

Result<std::vector<CompressedVariant>> worthwhile_variants(std::span<const std::uint8_t> file) {
    // The try catches allocation failures of push_back; the encoders' own failures, OutOfMemory
    // among them, pass out through TRY unchanged.
    try {
        std::vector<CompressedVariant> kept;
        std::vector<std::uint8_t> gzip = TRY(gzip_encode(file));
        if (saves_enough(gzip.size(), file.size())) kept.push_back({".gz", std::move(gzip)});
        if (brotli_is_built_in()) {
            std::vector<std::uint8_t> brotli = TRY(brotli_encode(file));
            if (saves_enough(brotli.size(), file.size())) kept.push_back({".br", std::move(brotli)});
        }
        return kept;
    } catch (const std::bad_alloc&) {
        return ErrorCode::OutOfMemory;
    }
}

}  // namespace sitepack
