#pragma once
// The build identity both products carry in their read-only data, so that a
// packer can tell whether another executable is a runtime it may build a pod
// from. Layout (24 bytes):
//   0x00 16 bytes "sitepack runtime" (no terminator)
//   0x10 u32 LE   the bundle format version the build serves
//   0x14 u32 LE   0 (reserved)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sitepack {

inline constexpr std::size_t kBuildIdentitySize = 24;
inline constexpr std::size_t kBuildIdentityMagicSize = 16;
inline constexpr std::size_t kBuildIdentityVersionOffset = 0x10;

struct BuildIdentity {
    std::uint32_t bundle_format_version = 0;
    friend bool operator==(const BuildIdentity&, const BuildIdentity&) = default;
};

// The identity compiled into this program.
BuildIdentity own_build_identity();

// The identity's bytes as this program carries them, for tests that plant
// them in an image.
std::span<const std::uint8_t, kBuildIdentitySize> own_build_identity_bytes();

// The identity at the first place in `image` where its magic stands, or none.
// The first place is the product's own: the read-only data lies before
// `z_fdata`, whose site bytes might hold the same text.
std::optional<BuildIdentity> find_build_identity(std::span<const std::uint8_t> image);

}  // namespace sitepack
