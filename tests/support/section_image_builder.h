#pragma once
// A section image in a 4096-aligned buffer of its own, for tests that need
// the bytes of a generated executable's `z_fdata`: laid out by the packer's
// own layout and put together in the order packing writes it, then filled
// with the file map's values at the places the layout names, as packing
// copies them from the files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "bundle/section_image.h"

namespace sitepack::test_support {

class SectionImage {
public:
    std::span<const std::uint8_t> bytes() const { return {buffer_.get(), size_}; }

private:
    friend Result<SectionImage> build_section_image(const PathMap&, const PathMap&, const ListenAddress&, std::uint8_t);

    struct AlignedRelease {
        void operator()(std::uint8_t* buffer) const {
            ::operator delete[](buffer, std::align_val_t{FileDataSection::kSectionAlignment});
        }
    };
    std::unique_ptr<std::uint8_t[], AlignedRelease> buffer_;
    std::size_t size_ = 0;
};

// Writes what `layout` describes into `section` (layout.size bytes): `front`,
// each key of `files` (the map it was laid out from) in map order, `back`.
// The file map's values are left as `section` held them.
inline void place_layout(std::span<std::uint8_t> section, const SectionLayout& layout, const PathMap& files) {
    std::copy(layout.front.begin(), layout.front.end(), section.begin());
    std::uint64_t cursor = layout.front.size();
    for (std::uint32_t i = 0; i < files.count(); ++i) {
        const ByteSlice key = files.keys()[i];
        if (key.size != 0) std::memcpy(section.data() + cursor, key.data, static_cast<std::size_t>(key.size));
        cursor += key.size + files.values()[i].size;
    }
    std::copy(layout.back.begin(), layout.back.end(), section.end() - static_cast<std::ptrdiff_t>(layout.back.size()));
}

// The image of `files`, `aliases`, `default_address` and the serving flags,
// the file map's values
// copied from where they lie in memory into the places the layout names:
// 104 + section_payload_size bytes. Fails as lay_out_section_image does
// (before anything is allocated or read) and with OutOfMemory when the
// buffer cannot be had.
inline Result<SectionImage> build_section_image(const PathMap& files, const PathMap& aliases,
                                                const ListenAddress& default_address, std::uint8_t serving_flags = 0) {
    const SectionLayout layout = TRY(lay_out_section_image(files, aliases, default_address, serving_flags));

    SectionImage image;
    image.buffer_.reset(static_cast<std::uint8_t*>(::operator new[](
        static_cast<std::size_t>(layout.size), std::align_val_t{FileDataSection::kSectionAlignment}, std::nothrow)));
    if (!image.buffer_) return ErrorCode::OutOfMemory;
    image.size_ = static_cast<std::size_t>(layout.size);

    const std::span<std::uint8_t> section{image.buffer_.get(), image.size_};
    place_layout(section, layout, files);
    for (std::uint32_t i = 0; i < files.count(); ++i) {
        const ByteSlice value = files.values()[i];
        if (value.size != 0) {
            std::memcpy(section.data() + layout.file_places[files.input_positions()[i]], value.data,
                        static_cast<std::size_t>(value.size));
        }
    }
    return image;
}

}  // namespace sitepack::test_support
