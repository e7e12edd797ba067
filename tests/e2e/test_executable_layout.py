"""The packer's own executable has the layout the packing edit relies on.
Windows build (PE): `z_fdata` holds the empty record and sits directly before
`.reloc`, which is the last thing in the file. Native build (ELF): a static,
stripped x86-64 executable whose `z_fdata` holds the empty record and is the
only content of the last loadable segment; only sections that are not loaded
and the section header table follow it in the file. (The sanitized build's
packer is linked dynamically and keeps its symbols; the rest holds for it.)"""

import mmap
import os
import shutil

import pytest

import elf_file
import pe_file
from conftest import (free_loopback_port, native_only_because, packer_path, read_bytes, run_packer,
                      windows_only_because)
from serving_support import RawConnection, pack, serving_available, start_server

RECORD_SIZE = 104
INITIALIZED_READ_WRITE = 0xC0000040
PAGE = 4096

pe_layout = windows_only_because("checks the PE image of the Windows product")
elf_layout = native_only_because("checks the ELF image of the native product")


@pytest.fixture(scope="module")
def pe_packer():
    image = read_bytes(packer_path())
    return image, pe_file.read_headers(image)


@pytest.fixture(scope="module")
def elf_packer():
    image = read_bytes(packer_path())
    return image, elf_file.read_headers(image)


@pe_layout
def test_the_data_section_holds_the_empty_record(pe_packer):
    image, headers = pe_packer
    data = headers.section(b"z_fdata")
    assert data.virtual_size == RECORD_SIZE
    assert data.characteristics == INITIALIZED_READ_WRITE
    assert data.raw_size >= RECORD_SIZE
    assert data.data(image) == bytes(data.raw_size)


@pe_layout
def test_the_data_section_lies_directly_before_the_last_section_reloc(pe_packer):
    image, headers = pe_packer
    data = headers.section(b"z_fdata")
    relocations = headers.section(b".reloc")
    assert relocations.index == len(headers.sections) - 1
    assert data.index == relocations.index - 1
    # In the file and in memory.
    assert data.raw_pointer + data.raw_size == relocations.raw_pointer
    assert pe_file.align_forward(data.virtual_address + data.virtual_size, headers.section_alignment) \
        == relocations.virtual_address


@pe_layout
def test_nothing_follows_reloc_in_the_file(pe_packer):
    image, headers = pe_packer
    relocations = headers.section(b".reloc")
    assert headers.pointer_to_symbol_table == 0
    assert len(image) == relocations.raw_pointer + relocations.raw_size


@pe_layout
def test_the_data_section_starts_on_a_page_in_the_file(pe_packer):
    # So that a generated executable's bundle can be mapped from the file as
    # it is used rather than read whole when the program starts.
    image, headers = pe_packer
    assert headers.section(b"z_fdata").raw_pointer % PAGE == 0


@elf_layout
def test_an_x86_64_executable(elf_packer):
    image, headers = elf_packer
    assert (headers.elf_class, headers.encoding, headers.machine) == (2, 1, elf_file.EM_X86_64)


@elf_layout
@pytest.mark.skipif(os.environ.get("SITEPACK_SANITIZED") == "1",
                    reason="the sanitized build links the sanitizers' runtimes dynamically and keeps its symbols")
def test_a_static_stripped_executable(elf_packer):
    image, headers = elf_packer
    # Static: no interpreter, no dynamic section; stripped: no symbol tables.
    assert not [s for s in headers.segments if s.type in (elf_file.PT_INTERP, elf_file.PT_DYNAMIC)]
    assert not [s.name for s in headers.sections if s.type in (elf_file.SHT_SYMTAB, elf_file.SHT_DYNSYM)]


@elf_layout
def test_the_data_section_holds_the_empty_record_alone_in_the_last_loadable_segment(elf_packer):
    image, headers = elf_packer
    data = headers.section(b"z_fdata")
    assert (data.type, data.size) == (elf_file.SHT_PROGBITS, RECORD_SIZE)
    assert data.flags & (elf_file.SHF_ALLOC | elf_file.SHF_WRITE) == elf_file.SHF_ALLOC | elf_file.SHF_WRITE
    assert data.data(image) == bytes(RECORD_SIZE)
    # The section starts a page, so every alignment of the section image holds
    # in memory as it does in the packing buffer; in the file as well, so that
    # a generated executable's bundle is mapped as it is used rather than read
    # whole at start-up.
    assert data.address % PAGE == 0
    assert data.offset % PAGE == 0

    last = headers.loads()[-1]
    assert (last.offset, last.address, last.file_size, last.memory_size) == (
        data.offset, data.address, RECORD_SIZE, RECORD_SIZE)
    assert last.flags == elf_file.PF_R | elf_file.PF_W
    # The last in memory as well, and no other segment reaches it.
    for segment in headers.segments:
        if segment is not last:
            assert segment.address + segment.memory_size <= data.address, segment
            assert segment.offset + segment.file_size <= data.offset, segment


@elf_layout
def test_only_unloaded_sections_and_the_section_table_follow_the_data_section(elf_packer):
    image, headers = elf_packer
    data = headers.section(b"z_fdata")
    end = data.offset + data.size
    behind = [s for s in headers.sections if s.offset >= end and s.index != data.index]
    assert behind, "the section-name table at least lies behind z_fdata"
    for section in behind:
        assert not section.flags & elf_file.SHF_ALLOC, section
    for section in headers.sections:
        if section.flags & elf_file.SHF_ALLOC and section.index != data.index:
            assert section.address + section.size <= data.address, section
    assert headers.section_table_at >= end
    assert len(image) == headers.section_table_at + 64 * headers.section_count


# -- sites beyond 4 GiB ---------------------------------------------------------

# A file of a few GiB that is mostly holes, so that packing it stays quick and
# small on disk: its first and last stretches hold data.
BIG_SIZE = (9 << 29) + 12345  # 4.5 GiB and a bit
DATA_STRETCH = 1 << 20


def make_sparse_site(root):
    os.makedirs(root)
    with open(os.path.join(root, "index.html"), "wb") as out:
        out.write(b"<p>big</p>")
    head, tail = os.urandom(DATA_STRETCH), os.urandom(DATA_STRETCH)
    with open(os.path.join(root, "big.bin"), "wb") as out:
        out.write(head)
        out.seek(BIG_SIZE - len(tail))
        out.write(tail)
    return head, tail


def expected_bytes(head, tail, first, last):
    """Bytes first..last of the sparse file."""
    def byte_range(start, end):
        pieces = []
        if start < len(head):
            pieces.append(head[start:min(end, len(head))])
        hole_end = BIG_SIZE - len(tail)
        if end > len(head) and start < hole_end:
            pieces.append(bytes(min(end, hole_end) - max(start, len(head))))
        if end > hole_end:
            pieces.append(tail[max(start, hole_end) - hole_end:end - hole_end])
        return b"".join(pieces)
    return byte_range(first, last + 1)


@pytest.fixture
def sparse_site(tmp_path):
    if shutil.disk_usage(tmp_path).free < (2 << 30):
        pytest.skip("less than 2 GiB free for the sparse site and its pod")
    site = str(tmp_path / "site")
    head, tail = make_sparse_site(site)
    yield site, head, tail
    os.remove(os.path.join(site, "big.bin"))


@elf_layout
def test_a_section_beyond_4_gib_is_packed_and_served(sparse_site, work_dir):
    if not serving_available():
        pytest.skip("generated executables cannot run here")
    site, head, tail = sparse_site
    pod = pack(site, work_dir)
    try:
        # The holes stay holes: the pod takes little more disk than the data.
        assert os.path.getsize(pod) > BIG_SIZE
        assert os.stat(pod).st_blocks * 512 < (64 << 20)

        # `z_fdata` beyond 4 GiB, alone in the last loadable segment, with the
        # section header table moved behind it.
        with open(pod, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as image:
            headers = elf_file.read_headers(image)
            data = headers.section(b"z_fdata")
            assert data.size > BIG_SIZE > 1 << 32
            last = headers.loads()[-1]
            assert (last.offset, last.file_size, last.memory_size) == (data.offset, data.size, data.size)
            assert headers.section_table_at >= data.offset + data.size
            assert headers.section_table_at + 64 * headers.section_count <= len(image)
            assert image[data.offset + 0x64] == 1  # populated

        port = free_loopback_port()
        server = start_server(pod, port)
        try:
            with RawConnection(port) as connection:
                for first, last in ((BIG_SIZE - 100000, BIG_SIZE - 1), (0, 99999), ((1 << 32) - 5, (1 << 32) + 5)):
                    response = connection.request(b"GET", "/big.bin", [f"range: bytes={first}-{last}"])
                    assert response.status == 206, response.head
                    assert response.header("content-range") == f"bytes {first}-{last}/{BIG_SIZE}"
                    assert response.body == expected_bytes(head, tail, first, last)
                whole = connection.request(b"HEAD", "/big.bin")
                assert whole.status == 200
                assert whole.header("content-length") == str(BIG_SIZE)
        finally:
            server.stop()
    finally:
        os.remove(pod)


@pe_layout
def test_the_windows_product_keeps_its_4_gib_limit(sparse_site, work_dir):
    site, _, _ = sparse_site
    done = run_packer(site, cwd=work_dir)
    assert (done.status, done.stdout, done.stderr) == (1, b"", b"error: DataTooLargeForExecutable\n")
    assert os.listdir(work_dir) == []
