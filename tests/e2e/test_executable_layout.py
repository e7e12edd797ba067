"""The packer's own executable has the layout the packing edit relies on:
`z_fdata` holds the empty record and sits directly before `.reloc`, which is
the last thing in the file."""

import pytest

from conftest import packer_path, read_bytes, windows_only
from pe_file import align_forward, read_headers

pytestmark = windows_only

RECORD_SIZE = 104
INITIALIZED_READ_WRITE = 0xC0000040


@pytest.fixture(scope="module")
def packer():
    image = read_bytes(packer_path())
    return image, read_headers(image)


def test_the_data_section_holds_the_empty_record(packer):
    image, headers = packer
    data = headers.section(b"z_fdata")
    assert data.virtual_size == RECORD_SIZE
    assert data.characteristics == INITIALIZED_READ_WRITE
    assert data.raw_size >= RECORD_SIZE
    assert data.data(image) == bytes(data.raw_size)


def test_the_data_section_lies_directly_before_the_last_section_reloc(packer):
    image, headers = packer
    data = headers.section(b"z_fdata")
    relocations = headers.section(b".reloc")
    assert relocations.index == len(headers.sections) - 1
    assert data.index == relocations.index - 1
    # In the file and in memory.
    assert data.raw_pointer + data.raw_size == relocations.raw_pointer
    assert align_forward(data.virtual_address + data.virtual_size, headers.section_alignment) \
        == relocations.virtual_address


def test_nothing_follows_reloc_in_the_file(packer):
    image, headers = packer
    relocations = headers.section(b".reloc")
    assert headers.pointer_to_symbol_table == 0
    assert len(image) == relocations.raw_pointer + relocations.raw_size


def test_the_data_section_starts_on_a_page_in_the_file(packer):
    # So that a generated executable's bundle can be mapped from the file as
    # it is used rather than read whole when the program starts.
    image, headers = packer
    assert headers.section(b"z_fdata").raw_pointer % 4096 == 0
