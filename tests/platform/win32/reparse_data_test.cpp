/*
 * Builds raw reparse buffers byte by byte in little-endian order and checks what
 * decode_reparse_data makes of them. For links it checks the kind, the tag, the target taken from
 * the substitute name and the relative flag. Other tags give only their kind and tag. The table of
 * cases starts from three well-formed buffers and then truncates or patches them; each broken
 * buffer must be refused with ErrorCode::Unexpected.
 */
#include "platform/win32/reparse_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sitepack::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first; at() throws rather than writing past the end if a field does not fit.
void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Low 16 bits go at the offset and high 16 bits two bytes later, keeping the whole value
// little-endian.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, static_cast<std::uint16_t>(value));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Each UTF-16 unit becomes two bytes, low byte first, with no terminator after the name.
void append_units(Bytes& bytes, std::u16string_view units) {
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

// Reparse data as the file system returns it: the header, the flags for a
// symbolic link, then the path buffer with the print name first and the
// substitute name behind it (the order the offsets must be followed for).
Bytes reparse_data(std::uint32_t tag, std::u16string_view substitute, std::u16string_view print,
                   std::uint32_t flags = 0) {
    // A symbolic link keeps its flags before the path buffer, so its path buffer starts at a
    // different offset than a mount point's.
    const std::size_t path_buffer = tag == kReparseTagSymlink ? kSymlinkPathBufferAt : kMountPointPathBufferAt;
    Bytes bytes(path_buffer, 0);
    put32(bytes, 0, tag);
    // The length field counts the bytes after the 8-byte header. For example, with one-unit names
    // it is path_buffer - 8 + 4.
    put16(bytes, 4, static_cast<std::uint16_t>(path_buffer - 8 + 2 * (print.size() + substitute.size())));
    put16(bytes, 8, static_cast<std::uint16_t>(2 * print.size()));        // substitute name offset
    put16(bytes, 10, static_cast<std::uint16_t>(2 * substitute.size()));  // substitute name length
    put16(bytes, 12, 0);                                                  // print name offset
    put16(bytes, 14, static_cast<std::uint16_t>(2 * print.size()));       // print name length
    // Only symbolic links have a flags field; a mount point's buffer is just the header fields and
    // the names.
    if (tag == kReparseTagSymlink) put32(bytes, kSymlinkFlagsAt, flags);
    append_units(bytes, print);
    append_units(bytes, substitute);
    return bytes;
}

struct Expected {
    LinkKind kind;
    std::uint32_t tag;
    std::string target;
    bool relative;
};

struct Case {
    const char* what;
    Bytes data;
    std::optional<Expected> expected;  // nothing: refused with Unexpected
};

// Takes the buffer by value and patches one header field, so a good buffer can be varied without
// changing the original.
Bytes with_name_length(Bytes bytes, std::uint16_t length) {
    put16(bytes, 10, length);
    return bytes;
}
Bytes with_name_offset(Bytes bytes, std::uint16_t offset) {
    put16(bytes, 8, offset);
    return bytes;
}
// Keeps only the first count bytes, for the cut-short cases.
Bytes first(Bytes bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

std::vector<Case> cases() {
    const Bytes absolute_link = reparse_data(kReparseTagSymlink, u"\\??\\C:\\site\\a.html", u"C:\\site\\a.html");
    const Bytes relative_link =
        reparse_data(kReparseTagSymlink, u"..\\docs\\a.html", u"..\\docs\\a.html", kSymlinkFlagRelative);
    const Bytes mount_point = reparse_data(kReparseTagMountPoint, u"\\??\\C:\\site\\docs", u"C:\\site\\docs");
    // The relative link's print name is 14 units, so its substitute name starts at byte 28. Offset
    // 30 therefore ends the name 2 bytes past the data. A length of 5 keeps two whole units, "..".
    // In the non-ASCII case, é becomes C3 A9 and the lone D800 becomes ED A0 80.
    return {
        {"absolute symbolic link", absolute_link,
         Expected{LinkKind::SymbolicLink, kReparseTagSymlink, "\\??\\C:\\site\\a.html", false}},
        {"relative symbolic link", relative_link,
         Expected{LinkKind::SymbolicLink, kReparseTagSymlink, "..\\docs\\a.html", true}},
        {"other flag bits are not the relative one", reparse_data(kReparseTagSymlink, u"a", u"a", 0xFFFFFFFE),
         Expected{LinkKind::SymbolicLink, kReparseTagSymlink, "a", false}},
        {"mount point", mount_point,
         Expected{LinkKind::MountPoint, kReparseTagMountPoint, "\\??\\C:\\site\\docs", false}},
        {"non-ASCII name and an unpaired surrogate",
         reparse_data(kReparseTagSymlink, u"caf\u00e9\xD800", u"", kSymlinkFlagRelative),
         Expected{LinkKind::SymbolicLink, kReparseTagSymlink, "caf\xC3\xA9\xED\xA0\x80", true}},
        {"empty name", reparse_data(kReparseTagSymlink, u"", u"", kSymlinkFlagRelative),
         Expected{LinkKind::SymbolicLink, kReparseTagSymlink, "", true}},
        {"odd name length: the last byte is no unit", with_name_length(relative_link, 5),
         Expected{LinkKind::SymbolicLink, kReparseTagSymlink, "..", true}},
        {"another tag: kind and tag, no target", reparse_data(0x9000101A, u"x", u"x"),
         Expected{LinkKind::Other, 0x9000101A, "", false}},
        {"another tag needs only the header", first(reparse_data(0x80000017, u"", u""), kReparseHeaderSize),
         Expected{LinkKind::Other, 0x80000017, "", false}},
        {"empty buffer", Bytes{}, std::nullopt},
        {"header cut short", first(absolute_link, kReparseHeaderSize - 1), std::nullopt},
        {"symbolic link without its flags", first(absolute_link, kSymlinkFlagsAt + 3), std::nullopt},
        {"symbolic link name cut short", first(absolute_link, absolute_link.size() - 1), std::nullopt},
        {"mount point name cut short", first(mount_point, mount_point.size() - 2), std::nullopt},
        {"name length beyond the data", with_name_length(relative_link, 0xFFFF), std::nullopt},
        {"name offset beyond the data", with_name_offset(relative_link, 0xFFFF), std::nullopt},
        {"name offset one unit too far", with_name_offset(relative_link, 2 * 14 + 2), std::nullopt},
    };
}

TEST(ReparseData, DecodesLinksAndRefusesBrokenData) {
    for (const Case& c : cases()) {
        const Result<LinkReading> reading = decode_reparse_data(c.data);
        if (!c.expected) {
            // A refused buffer must give exactly Unexpected, not some other error.
            ASSERT_FALSE(reading.ok()) << c.what;
            EXPECT_EQ(reading.error(), ErrorCode::Unexpected) << c.what;
            continue;
        }
        ASSERT_TRUE(reading.ok()) << c.what << ": error " << static_cast<int>(reading.error());
        EXPECT_EQ(reading->kind, c.expected->kind) << c.what;
        EXPECT_EQ(reading->tag, c.expected->tag) << c.what;
        EXPECT_EQ(reading->target, c.expected->target) << c.what;
        EXPECT_EQ(reading->relative, c.expected->relative) << c.what;
    }
}

}  // namespace
}  // namespace sitepack::platform
