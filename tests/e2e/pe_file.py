"""Reading the headers of a PE file (the packer or an executable it wrote)
with the standard library only. Offsets of the fields are kept so that tests
can compare two files field by field."""

import dataclasses
import struct

SECTION_HEADER_SIZE = 40


@dataclasses.dataclass
class Section:
    index: int
    name: bytes
    header_at: int
    virtual_size: int
    virtual_address: int
    raw_size: int
    raw_pointer: int
    characteristics: int

    # File offsets of the header fields.
    @property
    def virtual_size_at(self):
        return self.header_at + 8

    @property
    def virtual_address_at(self):
        return self.header_at + 12

    @property
    def raw_size_at(self):
        return self.header_at + 16

    @property
    def raw_pointer_at(self):
        return self.header_at + 20

    def data(self, image):
        return image[self.raw_pointer:self.raw_pointer + self.raw_size]


@dataclasses.dataclass
class Headers:
    pe32_plus: bool
    pointer_to_symbol_table: int
    number_of_symbols: int
    section_alignment: int
    file_alignment: int
    size_of_image: int
    size_of_image_at: int
    size_of_initialized_data: int
    size_of_initialized_data_at: int
    directory_at: int
    directories: list  # (VirtualAddress, Size)
    sections: list

    def section(self, name):
        """The first section of that name."""
        for section in self.sections:
            if section.name == name:
                return section
        raise AssertionError(f"no section {name!r} in {[s.name for s in self.sections]}")

    def directory_address_at(self, index):
        return self.directory_at + 8 * index


def u16(image, at):
    return struct.unpack_from("<H", image, at)[0]


def u32(image, at):
    return struct.unpack_from("<I", image, at)[0]


def u64(image, at):
    return struct.unpack_from("<Q", image, at)[0]


def _section_name(image, field, string_table_at):
    name = field.split(b"\0", 1)[0]
    if not name.startswith(b"/"):
        return name
    start = string_table_at + int(name[1:])
    return image[start:image.index(b"\0", start)]


def read_headers(image):
    signature_at = u32(image, 0x3C)
    assert image[signature_at:signature_at + 4] == b"PE\0\0"
    coff = signature_at + 4
    section_count = u16(image, coff + 2)
    symbol_table = u32(image, coff + 8)
    symbol_count = u32(image, coff + 12)
    optional_size = u16(image, coff + 16)
    optional = coff + 20
    pe32_plus = u16(image, optional) != 0x10B
    directory_at = optional + (112 if pe32_plus else 96)
    directory_count = u32(image, directory_at - 4)
    directories = [(u32(image, directory_at + 8 * i), u32(image, directory_at + 8 * i + 4))
                   for i in range(directory_count)]
    string_table_at = symbol_table + 18 * symbol_count
    sections = []
    for index in range(section_count):
        at = optional + optional_size + SECTION_HEADER_SIZE * index
        name = _section_name(image, image[at:at + 8], string_table_at)
        sections.append(Section(index, name, at, u32(image, at + 8), u32(image, at + 12), u32(image, at + 16),
                                u32(image, at + 20), u32(image, at + 36)))
    return Headers(pe32_plus, symbol_table, symbol_count, u32(image, optional + 32), u32(image, optional + 36),
                   u32(image, optional + 56), optional + 56, u32(image, optional + 8), optional + 8,
                   directory_at, directories, sections)


def align_forward(value, alignment):
    return (value + alignment - 1) // alignment * alignment
