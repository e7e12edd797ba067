/*
 * Writes ustar archives into a byte sink. tar_header fills one 512-byte header with owner, group
 * and time all zero, so the output does not depend on who packs it or when. TarStream counts the
 * content bytes the open entry announced against those that arrived, pads each entry to a block
 * boundary when the next one begins, and finish adds the two zero blocks that close the archive.
 */
#include "container/tar_stream.h"

#include <algorithm>
#include <cstring>

namespace sitepack {
namespace {

// Field places of the ustar header.
constexpr std::size_t kNameAt = 0, kNameSize = 100;
constexpr std::size_t kModeAt = 100, kOwnerAt = 108, kGroupAt = 116, kIdSize = 8;
constexpr std::size_t kSizeAt = 124, kSizeSize = 12;
constexpr std::size_t kTimeAt = 136, kTimeSize = 12;
constexpr std::size_t kChecksumAt = 148, kChecksumSize = 8;
constexpr std::size_t kTypeAt = 156;
constexpr std::size_t kMagicAt = 257;

// The largest size 11 octal digits hold.
constexpr std::uint64_t kLargestSize = (std::uint64_t{1} << 33) - 1;

// `value` as zero-padded octal digits filling the field but its last byte,
// which stays 0.
void put_octal(std::span<std::uint8_t> header, std::size_t at, std::size_t field_size, std::uint64_t value) {
    // Digits are written backward from the field's second-to-last byte, lowest digit first: mode
    // 0755 in an 8-byte field gives "0000755", followed by the zero byte already there.
    for (std::size_t i = field_size - 1; i-- > 0;) {
        header[at + i] = static_cast<std::uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

constexpr std::array<std::uint8_t, kTarBlockSize> kZeroBlock{};

}  // namespace

Result<std::array<std::uint8_t, kTarBlockSize>> tar_header(const TarEntry& entry) {
    // Names must fit the 100-byte name field alone; the longest blob path, "blobs/sha256/" plus 64
    // digits, is 77 bytes.
    if (entry.name.size() > kNameSize) return ErrorCode::NameTooLong;
    // Eleven octal digits hold 33 bits, so sizes up to 2^33 − 1 bytes, just under 8 GiB, fit.
    if (entry.size > kLargestSize) return ErrorCode::FileTooBig;
    std::array<std::uint8_t, kTarBlockSize> header{};
    std::memcpy(header.data() + kNameAt, entry.name.data(), entry.name.size());
    put_octal(header, kModeAt, kIdSize, entry.mode);
    put_octal(header, kOwnerAt, kIdSize, 0);
    put_octal(header, kGroupAt, kIdSize, 0);
    // Folder headers always record size 0, whatever the entry says.
    put_octal(header, kSizeAt, kSizeSize, entry.type == TarEntryType::File ? entry.size : 0);
    put_octal(header, kTimeAt, kTimeSize, 0);
    switch (entry.type) {
        case TarEntryType::File: header[kTypeAt] = '0'; break;
        case TarEntryType::Directory: header[kTypeAt] = '5'; break;
    }
    std::memcpy(header.data() + kMagicAt,
                "ustar\0"
                "00",
                8);
    // The checksum is taken with its own field read as blanks, and stored
    // as six digits, a zero and a blank.
    std::memset(header.data() + kChecksumAt, ' ', kChecksumSize);
    std::uint32_t checksum = 0;
    // The checksum is the sum of all 512 bytes as unsigned values; at most 512 × 255 = 130560,
    // which fits in six octal digits.
    for (const std::uint8_t byte : header) checksum += byte;
    put_octal(header, kChecksumAt, kChecksumSize - 1, checksum);
    header[kChecksumAt + kChecksumSize - 1] = ' ';
    return header;
}

std::size_t tar_padding(std::uint64_t size) {
    // This is the number of bytes to the next 512 boundary: 1000 gives 24 (1000 % 512 = 488), and
    // 1024 gives 0 thanks to the outer modulo.
    return static_cast<std::size_t>((kTarBlockSize - size % kTarBlockSize) % kTarBlockSize);
}

std::uint64_t single_file_archive_size(std::uint64_t size) {
    // For example, a 1000-byte file gives 512 + 1000 + 24 + 1024 = 2560.
    return kTarBlockSize + size + tar_padding(size) + 2 * kTarBlockSize;
}

Status TarStream::end_entry() {
    // Before the first entry both counts are 0, so the check passes; a short entry is refused here
    // rather than padded.
    if (written_ != announced_) return ErrorCode::Unexpected;
    const std::size_t padding = tar_padding(written_);
    // The counts are reset before the sink is called, so a later header or finish sees no open
    // entry.
    announced_ = written_ = 0;
    if (padding == 0) return Status::success();
    return sink_(std::span(kZeroBlock).first(padding));
}

Status TarStream::begin_entry(const TarEntry& entry) {
    TRY(end_entry());
    const std::array<std::uint8_t, kTarBlockSize> header = TRY(tar_header(entry));
    TRY(sink_(header));
    // Only files carry contents; after a folder header, add_contents refuses any byte.
    announced_ = entry.type == TarEntryType::File ? entry.size : 0;
    return Status::success();
}

Status TarStream::add_contents(std::span<const std::uint8_t> bytes) {
    // Each accepted piece keeps written_ at or below announced_, so the subtraction cannot wrap;
    // with 100 bytes announced and 60 written, a 50-byte piece is refused.
    if (bytes.size() > announced_ - written_) return ErrorCode::Unexpected;
    written_ += bytes.size();
    return sink_(bytes);
}

Status TarStream::add_file(std::string_view name, std::uint32_t mode, std::span<const std::uint8_t> contents) {
    TRY(begin_entry({name, TarEntryType::File, mode, contents.size()}));
    return add_contents(contents);
}

Status TarStream::add_directory(std::string_view name) { return begin_entry({name, TarEntryType::Directory, 0755, 0}); }

Status TarStream::finish() {
    TRY(end_entry());
    // Two zero blocks end the archive, after the last entry's padding.
    TRY(sink_(kZeroBlock));
    return sink_(kZeroBlock);
}

}  // namespace sitepack
