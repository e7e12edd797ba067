#pragma once
// The edited executable as the writer makes it, for the image editors' tests:
// the editor makes room for the section image in the buffer, then the section
// image is written into the place the editor names.

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/executable_size.h"
#include "base/result.h"

namespace sitepack::test_support {

// `make_room(buffer, image_length, size)` is one of the editors'
// make_room_for_section_image. Returns the edited file's length (its bytes
// are the buffer's first ones) or the editor's error, which leaves the
// buffer as it was.
template <typename MakeRoom>
Result<std::uint64_t> make_room_then_fill(MakeRoom make_room, std::span<std::uint8_t> buffer,
                                          std::uint64_t image_length, std::span<const std::uint8_t> section_image) {
    const EnlargedImage room = TRY(make_room(buffer, image_length, section_image.size()));
    std::copy(section_image.begin(), section_image.end(),
              buffer.begin() + static_cast<std::ptrdiff_t>(room.section_image_offset));
    return room.new_length;
}

}  // namespace sitepack::test_support
