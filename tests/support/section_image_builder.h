#pragma once
// A section image in a 4096-aligned buffer of its own, for tests that need
// the bytes of a generated executable's `z_fdata`: laid out by the packer's
// own layout, then filled with the file map's values at the places it names,
// as packing fills them from the files.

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
    friend Result<SectionImage> build_section_image(const PathMap&, const PathMap&, const ListenAddress&,
                                                    std::uint8_t);

    struct AlignedRelease {
        void operator()(std::uint8_t* buffer) const {
            ::operator delete[](buffer, std::align_val_t{FileDataSection::kSectionAlignment});
        }
    };
    std::unique_ptr<std::uint8_t[], AlignedRelease> buffer_;
    std::size_t size_ = 0;
};

// The image of `files`, `aliases`, `default_address` and the serving flags,
// the file map's values copied from where they lie in memory: 104 +
// section_payload_size bytes.
// Fails as section_image_size does (before anything is allocated or read)
// and with OutOfMemory when the buffer cannot be had.
inline Result<SectionImage> build_section_image(const PathMap& files, const PathMap& aliases,
                                                const ListenAddress& default_address,
                                                std::uint8_t serving_flags = 0) {
    const std::uint64_t size = TRY(section_image_size(files, aliases));

    SectionImage image;
    image.buffer_.reset(static_cast<std::uint8_t*>(::operator new[](
        static_cast<std::size_t>(size), std::align_val_t{FileDataSection::kSectionAlignment}, std::nothrow)));
    if (!image.buffer_) return ErrorCode::OutOfMemory;
    image.size_ = static_cast<std::size_t>(size);

    const std::span<std::uint8_t> section{image.buffer_.get(), image.size_};
    const std::vector<std::span<std::uint8_t>> file_places =
        TRY(lay_out_section_image(section, files, aliases, default_address, serving_flags));
    for (std::uint32_t i = 0; i < files.count(); ++i) {
        const ByteSlice value = files.values()[i];
        if (value.size != 0) {
            std::memcpy(file_places[files.input_positions()[i]].data(), value.data,
                        static_cast<std::size_t>(value.size));
        }
    }
    return image;
}

}  // namespace sitepack::test_support
