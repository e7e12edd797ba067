/*
 * Tests for TarStream and tar_header. An Archive collects every piece the stream hands to its sink
 * into one byte vector, in order. The tests read the 512-byte headers field by field and recompute
 * the checksum. They also check that contents split across add_contents calls give the same bytes
 * as one add_file call. Finally, they check that contents shorter or longer than announced, names
 * over 100 bytes and sizes of 2^33 or more are refused.
 */
#include "container/tar_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sitepack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The span points into `text`'s storage, so the text must outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Header fields are NUL padded: this takes `size` bytes from `at` and cuts at the first zero. A
// field with no zero keeps all `size` bytes, since find then returns npos.
std::string field(const Bytes& block, std::size_t at, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(block.data()) + at, size);
    return text.substr(0, text.find('\0'));
}

// `bytes` is declared before `stream`, so it is constructed before the stream and its sink exist.
struct Archive {
    Bytes bytes;
    // Appends each piece as it comes and always reports success, so these tests never see a sink
    // failure.
    TarStream stream{[this](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return Status::success();
    }};
};

// The header fields a reader checks, for a file and a directory: name, mode,
// owners and time fixed, size in octal, type, the ustar magic, and the
// checksum (the byte sum with the checksum field read as blanks).
TEST(TarStream, HeadersCarryFixedOwnersTimesAndAValidChecksum) {
    Archive archive;
    ASSERT_TRUE(archive.stream.add_directory("blobs/"));
    ASSERT_TRUE(archive.stream.add_file("blobs/a.json", 0644, bytes_of("{}")));
    ASSERT_TRUE(archive.stream.finish());
    // The end is two zero blocks, so 2 headers + 1 content block + 2 = 5 blocks.
    ASSERT_EQ(archive.bytes.size(), 512u * 5);  // two headers, one content block, the end

    struct Expected {
        std::size_t at;
        std::string name, mode, size;
        char type;
    };
    // The directory gets mode 0755 and type '5' with size 0. The file keeps the mode it was given,
    // and its size 2 is written as eleven octal digits.
    for (const Expected& e : {Expected{0, "blobs/", "0000755", "00000000000", '5'},
                              Expected{512, "blobs/a.json", "0000644", "00000000002", '0'}}) {
        const Bytes block(archive.bytes.begin() + e.at, archive.bytes.begin() + e.at + 512);
        EXPECT_EQ(field(block, 0, 100), e.name);
        EXPECT_EQ(field(block, 100, 8), e.mode);
        // The owner ids at 108 and 116 are seven zero digits. The time at 136 is eleven zero
        // digits.
        EXPECT_EQ(field(block, 108, 8), "0000000");
        EXPECT_EQ(field(block, 116, 8), "0000000");
        EXPECT_EQ(field(block, 124, 12), e.size);
        EXPECT_EQ(field(block, 136, 12), "00000000000");
        EXPECT_EQ(block[156], e.type);
        EXPECT_EQ(field(block, 257, 6), "ustar");
        // The version "00" follows the magic at 257.
        EXPECT_EQ(field(block, 263, 2), "00");
        EXPECT_EQ(field(block, 265, 32), "");  // no owner names
        unsigned sum = 0;
        // While the checksum is summed, its eight bytes 148..155 count as blanks (32 each). The
        // stored value is octal digits ended by a zero byte, and the last byte is a blank.
        for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
        EXPECT_EQ(std::stoul(field(block, 148, 7), nullptr, 8), sum) << e.name;
        EXPECT_EQ(block[155], ' ');
    }
    // The contents, zero padding to the block, and two zero blocks.
    EXPECT_EQ(archive.bytes[1024], '{');
    EXPECT_EQ(archive.bytes[1025], '}');
    // Everything from 1026 on is zero: the content block's padding up to 1535, then the two end
    // blocks up to 2559.
    for (std::size_t i = 1026; i < archive.bytes.size(); ++i) ASSERT_EQ(archive.bytes[i], 0) << i;
}

// Contents handed in pieces give the bytes of one call, whatever the cut.
TEST(TarStream, ContentsInPiecesGiveTheSameBytes) {
    // A repeating alphabet makes a misplaced piece show. 1300 = 2 × 512 + 276, so the contents
    // take three blocks.
    std::string contents(1300, 'x');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
    Archive whole;
    ASSERT_TRUE(whole.stream.add_file("f", 0755, bytes_of(contents)));
    ASSERT_TRUE(whole.stream.finish());
    EXPECT_EQ(whole.bytes.size(), single_file_archive_size(contents.size()));
    // Cuts at 0 (an empty first piece), at 1, just before and at a block boundary, and one byte
    // before the end.
    for (const std::size_t cut : {0, 1, 511, 512, 1299}) {
        Archive pieces;
        // The size is announced up front because the header carrying it is written before any
        // contents.
        ASSERT_TRUE(pieces.stream.begin_entry({"f", TarEntryType::File, 0755, contents.size()}));
        ASSERT_TRUE(pieces.stream.add_contents(bytes_of(std::string_view(contents).substr(0, cut))));
        ASSERT_TRUE(pieces.stream.add_contents(bytes_of(std::string_view(contents).substr(cut))));
        ASSERT_TRUE(pieces.stream.finish());
        EXPECT_EQ(pieces.bytes, whole.bytes) << "cut at " << cut;
    }
}

TEST(TarStream, ContentsOtherThanAnnouncedAndOversizedFieldsAreRefused) {
    Archive short_file;
    ASSERT_TRUE(short_file.stream.begin_entry({"f", TarEntryType::File, 0644, 3}));
    ASSERT_TRUE(short_file.stream.add_contents(bytes_of("ab")));
    // Only 2 of the 3 announced bytes arrived, which finish refuses.
    EXPECT_FALSE(short_file.stream.finish());

    Archive long_file;
    ASSERT_TRUE(long_file.stream.begin_entry({"f", TarEntryType::File, 0644, 1}));
    // Excess bytes are refused by add_contents itself rather than at finish.
    EXPECT_FALSE(long_file.stream.add_contents(bytes_of("ab")));

    const std::string longest(100, 'n');
    // A name filling all 100 bytes of the name field, with no terminator, is accepted; 101 bytes
    // give NameTooLong.
    EXPECT_TRUE(tar_header({longest, TarEntryType::File, 0644, 0}));
    const auto too_long = tar_header({longest + "n", TarEntryType::File, 0644, 0});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), ErrorCode::NameTooLong);
    // Eleven octal digits hold at most 8^11 − 1 = 2^33 − 1; one more gives FileTooBig.
    EXPECT_TRUE(tar_header({"big", TarEntryType::File, 0644, (std::uint64_t{1} << 33) - 1}));
    const auto too_big = tar_header({"big", TarEntryType::File, 0644, std::uint64_t{1} << 33});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), ErrorCode::FileTooBig);
}

}  // namespace
}  // namespace sitepack
