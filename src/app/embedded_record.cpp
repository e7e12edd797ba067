#include "app/embedded_record.h"

#include "bundle/section_image.h"

// The only object in `z_fdata`, so its first byte is the section's first byte.
// Writable: serving mode relocates the maps behind it in place. The linker
// script keeps the section even though nothing but this file names it.
extern "C" {
__attribute__((section("z_fdata"), used, aligned(8)))
std::uint8_t sitepack_file_data_section[sitepack::FileDataSection::kRecordSize] = {};
}

namespace sitepack {

std::uint8_t* embedded_section() {
    // Read through a pointer the compiler cannot see through: the bytes are
    // replaced in the file after linking, so they must never be folded.
    std::uint8_t* section = sitepack_file_data_section;
    asm volatile("" : "+r"(section));
    return section;
}

}  // namespace sitepack
