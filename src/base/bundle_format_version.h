#pragma once
// The version of the bytes a packer writes into `z_fdata` (the record and its
// payload). A pod serves exactly the version it was built with, so a packer
// builds pods only from a runtime of the same version. Raise it with every
// change a pod of the previous version would misread.

#include <cstdint>

namespace sitepack {

inline constexpr std::uint32_t kBundleFormatVersion = 1;

}  // namespace sitepack
