#include "base/error_code.h"

#include <array>

namespace sitepack {
namespace {

// Indexed by the member's value; slot 0 (success) has no name.
constexpr std::array<std::string_view, kErrorCodeCount + 1> kNames = {"",
#define SITEPACK_ERROR_NAME(name) #name,
                                                                      SITEPACK_ERROR_CODES(SITEPACK_ERROR_NAME)
#undef SITEPACK_ERROR_NAME
};

}  // namespace

std::string_view error_name(ErrorCode code) {
    const auto value = static_cast<std::uint16_t>(code);
    if (value == 0 || value > kErrorCodeCount) return kNames[static_cast<std::uint16_t>(ErrorCode::Unexpected)];
    return kNames[value];
}

}  // namespace sitepack
