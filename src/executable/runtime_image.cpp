#include "executable/runtime_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bundle_format_version.h"
#include "base/executable_size.h"
#include "base/little_endian.h"
#include "executable/build_identity.h"

namespace sitepack {
namespace {

// The empty record a packer's `z_fdata` holds; a pod's starts with its
// payload size and has the populated flag set.
constexpr std::size_t kPackerRecordSize = 104;

bool is_elf(std::span<const std::uint8_t> image) {
    static constexpr std::uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
    return image.size() >= sizeof magic && std::memcmp(image.data(), magic, sizeof magic) == 0;
}

// "MZ", and "PE\0\0" where the DOS header's last field points.
bool is_pe(std::span<const std::uint8_t> image) {
    constexpr std::size_t pe_offset_field = 0x3C;
    if (image.size() < pe_offset_field + 4 || image[0] != 'M' || image[1] != 'Z') return false;
    const std::uint64_t signature = load_le<std::uint32_t>(image, pe_offset_field);
    static constexpr std::uint8_t pe_signature[4] = {'P', 'E', 0, 0};
    return range_within(signature, sizeof pe_signature, image.size()) &&
           std::memcmp(image.data() + signature, pe_signature, sizeof pe_signature) == 0;
}

// Has the editor of the image's format make room for the smallest section
// image, on a copy: that validates everything the writer's edit will rely
// on and says where `z_fdata`'s data starts. A `z_fdata` already larger than
// that room holds a site.
Result<std::uint64_t> data_section_offset(std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> copy(image.size() + kPackerRecordSize + 2 * 4096);
    std::copy(image.begin(), image.end(), copy.begin());
    const Result<EnlargedImage> probe =
        make_room_for_executable_section_image(copy, static_cast<std::uint32_t>(image.size()), kPackerRecordSize);
    if (!probe) {
        if (probe.error() == ErrorCode::NewSizeTooSmall) return ErrorCode::RuntimeHoldsSite;
        if (probe.error() == ErrorCode::OutOfMemory) return ErrorCode::OutOfMemory;
        return ErrorCode::RuntimeNotExecutable;
    }
    return probe->section_image_offset;
}

}  // namespace

Result<ExecutableFormat> check_runtime_image(std::span<const std::uint8_t> image, bool complete) {
    if (!is_elf(image) && !is_pe(image)) return ErrorCode::RuntimeNotExecutable;
    const ExecutableFormat format = executable_format(image);
    const std::optional<BuildIdentity> identity = find_build_identity(image);
    if (!identity || *identity != own_build_identity()) return ErrorCode::RuntimeIncompatible;
    // A packer is far smaller than the largest own file the writer takes; a
    // file of this build that exceeds it carries a site.
    if (!complete) return ErrorCode::RuntimeHoldsSite;
    const std::uint64_t record_offset = TRY(data_section_offset(image));
    if (!range_within(record_offset, kPackerRecordSize, image.size())) return ErrorCode::RuntimeNotExecutable;
    const std::span<const std::uint8_t> record =
        image.subspan(static_cast<std::size_t>(record_offset), kPackerRecordSize);
    if (std::any_of(record.begin(), record.end(), [](std::uint8_t byte) { return byte != 0; })) {
        return ErrorCode::RuntimeHoldsSite;
    }
    return format;
}

Result<RuntimeImage> open_runtime_image(std::string_view path) {
    std::vector<std::uint8_t> image(kOwnExecutableLimit);
    std::size_t length = 0;
    bool complete = false;
    {
        const platform::FileHandle file = TRY(platform::open_file_for_reading(path));
        while (length < image.size()) {
            const Result<std::size_t> count = platform::read_some(file, std::span(image).subspan(length));
            if (!count) return ErrorCode::ReadFailed;
            if (*count == 0) {
                complete = true;
                break;
            }
            length += *count;
        }
        if (!complete) {
            // Exactly the limit and then the end is still complete.
            std::uint8_t probe = 0;
            const Result<std::size_t> count = platform::read_some(file, std::span(&probe, 1));
            if (!count) return ErrorCode::ReadFailed;
            complete = *count == 0;
        }
    }
    image.resize(length);
    const ExecutableFormat format = TRY(check_runtime_image(image, complete));
    return RuntimeImage{TRY(platform::open_file_for_reading(path)), format};
}

Result<ExecutableFormat> own_executable_format() {
    const platform::FileHandle file = TRY(platform::open_own_executable());
    // The ELF magic is all the choice reads.
    std::uint8_t start[4] = {};
    std::size_t length = 0;
    while (length < sizeof start) {
        const Result<std::size_t> count = platform::read_some(file, std::span(start).subspan(length));
        if (!count) return ErrorCode::ReadFailed;
        if (*count == 0) break;
        length += *count;
    }
    return executable_format(std::span(start).first(length));
}

}  // namespace sitepack
