#pragma once
// A tar archive written as a stream of bytes to a sink, in the POSIX ustar
// format: 512-byte headers, contents padded to 512 bytes, two zero blocks at
// the end. Every header carries fixed owners (0:0, no names) and time 0, so
// the same entries in the same order give the same bytes on every run and
// every machine.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace sitepack {

// Takes the archive's bytes in order; a failure ends the archive.
using ByteSink = std::function<Status(std::span<const std::uint8_t> bytes)>;

inline constexpr std::size_t kTarBlockSize = 512;

enum class TarEntryType { File, Directory };

struct TarEntry {
    std::string_view name;  // relative, "/" between components, at most 100 bytes
    TarEntryType type = TarEntryType::File;
    std::uint32_t mode = 0644;
    std::uint64_t size = 0;  // contents of a file; 0 for a directory
};

// The header block of one entry. Fails with NameTooLong (more than 100 bytes,
// the field's room) or FileTooBig (more than the 11 octal digits of the size
// field hold).
Result<std::array<std::uint8_t, kTarBlockSize>> tar_header(const TarEntry& entry);

// The zero bytes that pad contents of `size` bytes to a whole block.
std::size_t tar_padding(std::uint64_t size);

// The number of bytes an archive of one file of `size` bytes takes: header,
// contents, padding and the end.
std::uint64_t single_file_archive_size(std::uint64_t size);

// Writes entries in the order given. A file's contents follow its header in
// as many pieces as the caller likes; the next entry or finish() checks that
// exactly the announced size came and pads it.
class TarStream {
public:
    explicit TarStream(ByteSink sink) : sink_(std::move(sink)) {}

    Status begin_entry(const TarEntry& entry);
    Status add_contents(std::span<const std::uint8_t> bytes);
    // A whole file in one call.
    Status add_file(std::string_view name, std::uint32_t mode, std::span<const std::uint8_t> contents);
    Status add_directory(std::string_view name);
    // The two zero blocks; nothing may follow.
    Status finish();

private:
    Status end_entry();

    ByteSink sink_;
    std::uint64_t announced_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace sitepack
