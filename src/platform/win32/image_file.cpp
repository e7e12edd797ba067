// The sections of the running PE image, read from its headers where the
// loader put them: at the start of the module.
#include "platform/image_file.h"

#include <windows.h>

#include <cstring>

namespace sitepack::platform {

Result<std::uint64_t> file_offset_of_loaded_byte(const void* address) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
    if (base == nullptr) return ErrorCode::Unexpected;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, base, sizeof(dos));
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) return ErrorCode::Unexpected;
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, base + dos.e_lfanew, sizeof(nt));
    if (nt.Signature != IMAGE_NT_SIGNATURE) return ErrorCode::Unexpected;
    const std::uint8_t* table =
        base + dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    const std::uintptr_t wanted = reinterpret_cast<std::uintptr_t>(address);
    if (wanted < reinterpret_cast<std::uintptr_t>(base)) return ErrorCode::Unexpected;
    const std::uint64_t relative = wanted - reinterpret_cast<std::uintptr_t>(base);
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, table + i * sizeof(section), sizeof(section));
        // Only the part read from the file: the rest is zero-filled memory.
        if (relative >= section.VirtualAddress && relative - section.VirtualAddress < section.SizeOfRawData) {
            return std::uint64_t{section.PointerToRawData} + (relative - section.VirtualAddress);
        }
    }
    return ErrorCode::Unexpected;
}

}  // namespace sitepack::platform
