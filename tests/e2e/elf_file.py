"""Reading the headers of an ELF64 little-endian file (the native packer or
an executable it wrote) with the standard library only. Offsets of the fields
are kept so that tests can compare two files field by field."""

import dataclasses
import struct

PT_LOAD = 1
PT_DYNAMIC = 2
PT_INTERP = 3
PF_X, PF_W, PF_R = 1, 2, 4
SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_NOBITS = 8
SHT_DYNSYM = 11
SHF_WRITE, SHF_ALLOC = 1, 2
EM_X86_64 = 62


@dataclasses.dataclass
class Segment:
    index: int
    header_at: int
    type: int
    flags: int
    offset: int
    address: int
    file_size: int
    memory_size: int

    @property
    def file_size_at(self):
        return self.header_at + 32

    @property
    def memory_size_at(self):
        return self.header_at + 40


@dataclasses.dataclass
class Section:
    index: int
    name: bytes
    header_at: int
    type: int
    flags: int
    address: int
    offset: int
    size: int
    alignment: int

    @property
    def offset_at(self):
        return self.header_at + 24

    @property
    def size_at(self):
        return self.header_at + 32

    def data(self, image):
        return image[self.offset:self.offset + self.size]


@dataclasses.dataclass
class Headers:
    elf_class: int
    encoding: int
    machine: int
    section_table_at: int
    section_count: int
    segments: list
    sections: list

    SECTION_TABLE_OFFSET_AT = 40  # e_shoff
    SECTION_HEADER_SIZE = 64

    def section(self, name):
        """The first section of that name."""
        for section in self.sections:
            if section.name == name:
                return section
        raise AssertionError(f"no section {name!r} in {[s.name for s in self.sections]}")

    def loads(self):
        return [segment for segment in self.segments if segment.type == PT_LOAD]


def u64(image, at):
    return struct.unpack_from("<Q", image, at)[0]


def read_headers(image):
    assert image[:4] == b"\x7fELF"
    elf_class, encoding = image[4], image[5]
    machine, = struct.unpack_from("<H", image, 18)
    program_at, section_at = struct.unpack_from("<QQ", image, 32)
    program_count, section_entry_size, section_count, name_index = struct.unpack_from("<HHHH", image, 56)
    assert section_entry_size == 64
    segments = []
    for index in range(program_count):
        at = program_at + 56 * index
        kind, flags, offset, address, _physical, file_size, memory_size = struct.unpack_from("<IIQQQQQ", image, at)
        segments.append(Segment(index, at, kind, flags, offset, address, file_size, memory_size))
    raw = []
    for index in range(section_count):
        at = section_at + 64 * index
        name, kind, flags, address, offset, size, _link, _info, alignment = struct.unpack_from("<IIQQQQIIQ", image, at)
        raw.append((index, name, at, kind, flags, address, offset, size, alignment))
    names = raw[name_index]
    name_table = image[names[6]:names[6] + names[7]]
    sections = [Section(index, name_table[name:name_table.index(b"\0", name)], at, kind, flags, address, offset,
                        size, alignment)
                for index, name, at, kind, flags, address, offset, size, alignment in raw]
    return Headers(elf_class, encoding, machine, section_at, section_count, segments, sections)
