#include "executable/build_identity.h"

#include <algorithm>

#include "base/bundle_format_version.h"
#include "base/little_endian.h"

namespace sitepack {
namespace {

constexpr std::uint8_t byte_of(std::uint32_t value, int index) {
    return static_cast<std::uint8_t>(value >> (8 * index));
}

}  // namespace
}  // namespace sitepack

// One object in the read-only data; kept even where nothing else names it.
extern "C" {
__attribute__((used)) const std::uint8_t sitepack_build_identity[sitepack::kBuildIdentitySize] = {
    's',
    'i',
    't',
    'e',
    'p',
    'a',
    'c',
    'k',
    ' ',
    'r',
    'u',
    'n',
    't',
    'i',
    'm',
    'e',
    sitepack::byte_of(sitepack::kBundleFormatVersion, 0),
    sitepack::byte_of(sitepack::kBundleFormatVersion, 1),
    sitepack::byte_of(sitepack::kBundleFormatVersion, 2),
    sitepack::byte_of(sitepack::kBundleFormatVersion, 3),
    0,
    0,
    0,
    0,
};
}

namespace sitepack {

std::span<const std::uint8_t, kBuildIdentitySize> own_build_identity_bytes() {
    // Read through a pointer the compiler cannot see through, so that the
    // magic is never copied into the code as immediate values: the one copy
    // in the read-only data is the one a search finds.
    const std::uint8_t* identity = sitepack_build_identity;
    asm volatile("" : "+r"(identity));
    return std::span<const std::uint8_t, kBuildIdentitySize>(identity, kBuildIdentitySize);
}

BuildIdentity own_build_identity() {
    return BuildIdentity{load_u32_le(own_build_identity_bytes(), kBuildIdentityVersionOffset)};
}

std::optional<BuildIdentity> find_build_identity(std::span<const std::uint8_t> image) {
    const std::span<const std::uint8_t> magic = own_build_identity_bytes().first(kBuildIdentityMagicSize);
    const auto found = std::search(image.begin(), image.end(), magic.begin(), magic.end());
    if (found == image.end()) return std::nullopt;
    const std::span<const std::uint8_t> identity = image.subspan(static_cast<std::size_t>(found - image.begin()));
    if (identity.size() < kBuildIdentitySize) return std::nullopt;
    return BuildIdentity{load_u32_le(identity, kBuildIdentityVersionOffset)};
}

}  // namespace sitepack
