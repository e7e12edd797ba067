/*
 * Turns raw reparse bytes into a LinkReading: the tag picks the kind and where the path buffer
 * starts, the header's substitute-name offset and length pick the name inside that buffer, and a
 * read that would leave the data fails with Unexpected.
 */
#include "platform/win32/reparse_data.h"

#include "base/little_endian.h"
#include "base/wtf8.h"

namespace sitepack::platform {
namespace {

// Every field read below is inside the data or the data is refused.
template <typename Value>
Result<Value> field(Result<Value> read) {
    if (!read) return ErrorCode::Unexpected;
    return read;
}

}  // namespace

Result<LinkReading> decode_reparse_data(std::span<const std::uint8_t> data) {
    const LittleEndianReader reader(data);
    if (!reader.contains(0, kReparseHeaderSize)) return ErrorCode::Unexpected;

    LinkReading reading;
    reading.tag = TRY(field(reader.u32(0)));
    std::size_t path_buffer = 0;
    switch (reading.tag) {
        case kReparseTagSymlink:
            reading.kind = LinkKind::SymbolicLink;
            // Only a symbolic link has the 4-byte flags field, so its path buffer starts at 20,
            // while a mount point's starts right after the header at 16.
            reading.relative = (TRY(field(reader.u32(kSymlinkFlagsAt))) & kSymlinkFlagRelative) != 0;
            path_buffer = kSymlinkPathBufferAt;
            break;
        case kReparseTagMountPoint:
            reading.kind = LinkKind::MountPoint;
            reading.relative = false;
            path_buffer = kMountPointPathBufferAt;
            break;
        default: reading.kind = LinkKind::Other; return reading;
    }
    const std::uint16_t offset = TRY(field(reader.u16(kReparseSubstituteNameOffsetAt)));
    const std::uint16_t length = TRY(field(reader.u16(kReparseSubstituteNameLengthAt)));
    // The name's offset counts from the path buffer: a symbolic link with offset 8 and length 10
    // takes bytes 28 to 37 of the data.
    const std::span<const std::uint8_t> name = TRY(field(reader.bytes(std::uint64_t{path_buffer} + offset, length)));

    reading.target = wtf8_from_utf16(utf16_from_little_endian(name));
    return reading;
}

}  // namespace sitepack::platform
