#pragma once
// The edited executable as the writer makes it, for the image editors' tests:
// the editor plans and applies the edit in the buffer, then the head, the
// section image and the tail are put together in that order.

#include <cstdint>
#include <span>
#include <vector>

#include "base/executable_size.h"
#include "base/result.h"

namespace sitepack::test_support {

// `make_room(buffer, image_length, size)` is one of the editors'
// make_room_for_section_image. Returns the edited file or the editor's error,
// which leaves the buffer as it was.
template <typename MakeRoom>
Result<std::vector<std::uint8_t>> make_room_then_fill(MakeRoom make_room, std::span<std::uint8_t> buffer,
                                                      std::uint64_t image_length,
                                                      std::span<const std::uint8_t> section_image) {
    const EnlargedImage room = TRY(make_room(buffer, image_length, section_image.size()));
    if (room.section_image_size != section_image.size()) return ErrorCode::Unexpected;
    const auto head = buffer.first(static_cast<std::size_t>(room.section_image_offset));
    const auto tail =
        buffer.subspan(static_cast<std::size_t>(room.tail_at), static_cast<std::size_t>(room.tail_length));
    std::vector<std::uint8_t> file(head.begin(), head.end());
    file.insert(file.end(), section_image.begin(), section_image.end());
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

}  // namespace sitepack::test_support
