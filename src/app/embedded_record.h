#pragma once
// The 104-byte record at the start of this program's own `z_fdata` section.
// In the packer it is all zero (populated flag 0: packing mode); in a
// generated executable the section carries the whole bundle behind it.

#include <cstdint>

namespace sitepack {

// First byte of the running image's `z_fdata` section.
std::uint8_t* embedded_section();

}  // namespace sitepack
