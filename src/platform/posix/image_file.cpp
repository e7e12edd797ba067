// The loaded segments of the running ELF image, as the kernel describes them
// to the program: its program headers, found through the auxiliary vector.
#include "platform/image_file.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

namespace sitepack::platform {

Result<std::uint64_t> file_offset_of_loaded_byte(const void* address) {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const std::uint64_t count = ::getauxval(AT_PHNUM);
    if (headers == nullptr || count == 0) return ErrorCode::Unexpected;
    // A position-independent image is loaded at an offset from the addresses
    // its headers name; the header table's own entry tells it.
    std::uintptr_t load_bias = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_PHDR) load_bias = reinterpret_cast<std::uintptr_t>(headers) - headers[i].p_vaddr;
    }
    const std::uintptr_t wanted = reinterpret_cast<std::uintptr_t>(address);
    for (std::uint64_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& segment = headers[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = segment.p_vaddr + load_bias;
        // Only the part read from the file: the rest is zero-filled memory.
        if (wanted >= start && wanted - start < segment.p_filesz) return segment.p_offset + (wanted - start);
    }
    return ErrorCode::Unexpected;
}

}  // namespace sitepack::platform
