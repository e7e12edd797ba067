#include "executable/serving_executable_writer.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "executable/executable_format.h"

namespace sitepack {
namespace {

using platform::FileHandle;

struct ReleaseBuffer {
    void operator()(std::uint8_t* buffer) const noexcept { std::free(buffer); }
};

// The image buffer: the own file and, behind it, the edited tail, which is
// at most the own file again and one alignment of its sections.
constexpr std::size_t kImageBufferSize = 2 * std::size_t{kOwnExecutableLimit};

// Largest count handed to one write call: calls of a MiB or more are many
// times slower for the same bytes (Linux, also under Wine: 1 GiB took 0.3 s
// in 256 KiB calls, 2.2 to 3.3 s in 1 MiB calls, 4.8 s in one call).
constexpr std::size_t kLargestWrite = 256u << 10;

// Reads the whole own file into the start of `buffer` and closes it. Before
// each read: once kOwnExecutableLimit bytes are in, the file is too large, so
// a file of exactly that size fails as well.
Result<std::uint32_t> read_own_file(FileHandle source, std::span<std::uint8_t> buffer) {
    std::size_t read = 0;
    for (;;) {
        if (read >= kOwnExecutableLimit) return ErrorCode::SelfExecutableTooLarge;
        const Result<std::size_t> count = platform::read_some(source, buffer.subspan(read));
        if (!count) return ErrorCode::ReadFailed;
        if (*count == 0) return static_cast<std::uint32_t>(read);
        read += *count;
    }
}

// Every byte at `at` onwards, in calls of at most kLargestWrite bytes.
Status write_in_pieces(const FileHandle& output, std::uint64_t at, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t piece = bytes.size() < kLargestWrite ? bytes.size() : kLargestWrite;
        TRY(platform::write_at(output, at, bytes.first(piece)));
        bytes = bytes.subspan(piece);
        at += piece;
    }
    return Status::success();
}

// A temporary file left behind by an earlier process with the same id is
// that process's debris: it is removed and the name taken once more.
Result<FileHandle> create_temporary(const std::string& name) {
    Result<FileHandle> created = platform::create_new_file(name);
    if (created || created.error() != ErrorCode::PathAlreadyExists) return created;
    platform::remove_file(name);
    return platform::create_new_file(name);
}

// Has `write` write the temporary file, flushes and closes it, then puts it
// in place of the output name; on failure the temporary file goes.
template <typename Write>
Status publish(const Write& write, const std::string& temporary, std::string_view output_name) {
    FileHandle created = TRY(create_temporary(temporary));
    Status written = write(created);
    if (written) written = platform::flush_file(created);
    const Status closed = platform::close_file(created);
    if (written && !closed) written = closed;
    if (written) written = platform::replace_file(temporary, output_name);
    if (!written) platform::remove_file(temporary);
    return written;
}

}  // namespace

std::string temporary_output_name(std::string_view output_name) {
    std::string name(output_name);
    name += '.';
    name += std::to_string(platform::current_process_id());
    name += ".tmp";
    return name;
}

Status write_edited_executable(FileHandle source, std::uint64_t section_image_size, const SectionImageFiller& fill,
                               std::string_view output_stem) {
    // Zeroed by the allocator, so that the part the own file and the tail do
    // not use costs no memory.
    const std::unique_ptr<std::uint8_t, ReleaseBuffer> storage(
        static_cast<std::uint8_t*>(std::calloc(kImageBufferSize, 1)));
    if (!storage) return ErrorCode::OutOfMemory;
    const std::span<std::uint8_t> buffer(storage.get(), kImageBufferSize);

    const std::uint32_t image_length = TRY(read_own_file(std::move(source), buffer));
    const ExecutableFormat format = executable_format(buffer.first(image_length));
    const EnlargedImage edited = TRY(make_room_for_executable_section_image(buffer, image_length, section_image_size));

    // Written in order: the head, the section image, the tail.
    const auto write = [&](const FileHandle& output) -> Status {
        TRY(write_in_pieces(output, 0, buffer.first(static_cast<std::size_t>(edited.section_image_offset))));
        TRY(fill(output, edited.section_image_offset));
        return write_in_pieces(
            output, edited.section_image_offset + edited.section_image_size,
            buffer.subspan(static_cast<std::size_t>(edited.tail_at), static_cast<std::size_t>(edited.tail_length)));
    };
    std::string output_name(output_stem);
    output_name += executable_name_suffix(format);
    return publish(write, temporary_output_name(output_name), output_name);
}

Status write_serving_executable(std::uint64_t section_image_size, const SectionImageFiller& fill) {
    return write_edited_executable(TRY(platform::open_own_executable()), section_image_size, fill,
                                   kServingExecutableStem);
}

}  // namespace sitepack
