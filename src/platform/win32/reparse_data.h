#pragma once
// The reparse data the file system returns for a link: a 16-byte common
// header (u32 tag, u16 data length, u16 reserved, then the substitute name's
// u16 offset and u16 length in bytes and the print name's), a 4-byte flags
// field for a symbolic link only, then the path buffer the offsets count
// from. Decoded from the bytes alone, so that every form (and every broken
// one) is tested without a file system that can make it.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/directories.h"

namespace sitepack::platform {

inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kSymlinkFlagRelative = 1;

inline constexpr std::size_t kReparseHeaderSize = 16;
inline constexpr std::size_t kReparseSubstituteNameOffsetAt = 8;
inline constexpr std::size_t kReparseSubstituteNameLengthAt = 10;
inline constexpr std::size_t kSymlinkFlagsAt = 16;
inline constexpr std::size_t kSymlinkPathBufferAt = 20;
inline constexpr std::size_t kMountPointPathBufferAt = 16;

// The link that `data` describes: its kind and tag, and for a symbolic link
// or a mount point the substitute name as UTF-8 (WTF-8 for unpaired
// surrogates; an odd last byte is dropped) and whether the link declares it
// relative (a mount point never does). Any other tag gives kind `other` with
// that tag and no target. Fails with Unexpected when the data ends before
// its header or its fields, or the name lies outside it.
Result<LinkReading> decode_reparse_data(std::span<const std::uint8_t> data);

}  // namespace sitepack::platform
