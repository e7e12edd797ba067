"""Packing end to end: the written "sitepod.exe" is the packer's own file with
only the `z_fdata` section grown to hold the bundle and `.reloc` moved behind
it; an earlier output is replaced only by a complete new one; the generated
executable starts in serving mode. The native build, which cannot edit its
own ELF image, ends with the editor's error and writes nothing."""

import os
import struct

import pytest

from conftest import (free_loopback_port, make_tree, native_only, packer_path, read_bytes, read_first_line,
                      run_packer, run_program, start_program, stop_program, windows_only)
from pe_file import align_forward, read_headers, u32, u64

OUTPUT = "sitepod.exe"
RECORD_SIZE = 104
PAGE = 4096

SITE = {
    "index.html": b"<h1>packed</h1>\n",
    "a.txt": b"alpha",
    "empty": b"",
    "sub/b.bin": bytes(range(256)) * 3,
    "sub/index.html": b"<p>sub</p>",
}
SITE_FILES = {"/" + path: contents for path, contents in SITE.items()}
SITE_ALIASES = {"/": "/index.html", "/sub": "/sub/index.html"}

OTHER_SITE = {"only.txt": b"the second run"}


def listen_address(family, port, address):
    """The 28-byte stored form: family u16 LE, port in network order, the
    four IPv4 address bytes, zeros."""
    return struct.pack("<H", family) + struct.pack(">H", port) + bytes(address) + bytes(20)


def decode_map(section, at):
    """The (key -> value) pairs of the path map whose 32-byte image is at `at`
    of the section data, with section-relative offsets."""
    entries = u64(section, at)
    keys, values, count = u64(section, entries), u64(section, entries + 8), u32(section, entries + 16)
    pairs = {}
    for i in range(count):
        key_at, key_length = u64(section, keys + 16 * i), u64(section, keys + 16 * i + 8)
        value_at, value_length = u64(section, values + 16 * i), u64(section, values + 16 * i + 8)
        key = bytes(section[key_at:key_at + key_length]).decode()
        pairs[key] = bytes(section[value_at:value_at + value_length])
    return pairs


def bundle_of(image):
    """What the output's `z_fdata` carries: files, aliases, listen address."""
    headers = read_headers(image)
    section = headers.section(b"z_fdata").data(image)
    assert section[0x64] == 1, "populated flag"
    files = decode_map(section, 0x08)
    aliases = {key: value.decode() for key, value in decode_map(section, 0x28).items()}
    return files, aliases, bytes(section[0x48:0x48 + 28])


def pack(site, cwd, *options):
    done = run_packer(site, *options, cwd=cwd)
    assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    return os.path.join(cwd, OUTPUT)


@pytest.fixture
def site(tmp_path):
    return make_tree(str(tmp_path / "site"), SITE)


@windows_only
def test_output_differs_from_the_packer_only_where_the_edit_says(site, work_dir):
    packer = read_bytes(packer_path())
    output = read_bytes(pack(site, work_dir, "--port", "80", "--host", "127.0.0.1"))
    before, after = read_headers(packer), read_headers(output)
    old_data, old_relocations = before.section(b"z_fdata"), before.section(b".reloc")
    new_data, new_relocations = after.section(b"z_fdata"), after.section(b".reloc")

    # The section image is the record plus its payload; the section is sized
    # from it.
    section = new_data.data(output)
    image_size = RECORD_SIZE + u64(section, 0)
    raw_size = align_forward(image_size, before.file_alignment)
    # Header arithmetic is 32-bit unsigned.
    raw_delta = (raw_size - old_data.raw_size) & 0xFFFFFFFF
    new_end = align_forward(old_data.virtual_address + raw_size, PAGE)
    virtual_delta = (new_end - old_relocations.virtual_address) & 0xFFFFFFFF

    expected_fields = {
        new_data.raw_size_at: raw_size,
        new_data.virtual_size_at: align_forward(raw_size, PAGE),
        new_relocations.raw_pointer_at: (old_relocations.raw_pointer + raw_delta) & 0xFFFFFFFF,
        new_relocations.virtual_address_at: new_end,
        after.size_of_image_at: (before.size_of_image + virtual_delta) & 0xFFFFFFFF,
        after.size_of_initialized_data_at: (before.size_of_initialized_data + raw_delta) & 0xFFFFFFFF,
    }
    for index, (address, _size) in enumerate(before.directories):
        if address >= old_data.virtual_address:
            expected_fields[after.directory_address_at(index)] = (address + virtual_delta) & 0xFFFFFFFF
    for at, value in expected_fields.items():
        assert u32(output, at) == value, hex(at)
    # The base-relocation directory follows `.reloc`.
    assert after.directories[5][0] == new_relocations.virtual_address

    # Everything in front of the section's data is the packer's, but for the
    # fields above.
    def masked(image):
        copy = bytearray(image[:old_data.raw_pointer])
        for at in expected_fields:
            copy[at:at + 4] = bytes(4)
        return copy
    assert new_data.raw_pointer == old_data.raw_pointer
    assert masked(output) == masked(packer)

    # `.reloc`'s bytes moved unchanged, and the file ends with them.
    assert new_relocations.data(output) == old_relocations.data(packer)
    assert len(output) == new_relocations.raw_pointer + new_relocations.raw_size

    # The section image at the start of the section.
    files, aliases, address = bundle_of(output)
    assert address == listen_address(2, 80, [127, 0, 0, 1])
    assert files == SITE_FILES
    assert aliases == SITE_ALIASES


@windows_only
def test_packing_again_replaces_the_output(site, tmp_path, work_dir):
    pack(site, work_dir, "--port", "80")
    other = make_tree(str(tmp_path / "other"), OTHER_SITE)
    pack(other, work_dir, "--port", "9000")
    files, aliases, address = bundle_of(read_bytes(os.path.join(work_dir, OUTPUT)))
    assert files == {"/only.txt": b"the second run"}
    assert aliases == {}
    assert address == listen_address(2, 9000, [0, 0, 0, 0])
    assert sorted(os.listdir(work_dir)) == [OUTPUT]


def broken_packer(directory):
    """A copy of the packer whose `.reloc` section carries another name: it
    still runs, but the edit cannot find the section."""
    image = bytearray(read_bytes(packer_path()))
    relocations = read_headers(image).section(b".reloc")
    image[relocations.header_at:relocations.header_at + 8] = b".relocX\0"
    path = os.path.join(directory, "broken-sitepack.exe")
    with open(path, "wb") as out:
        out.write(image)
    return path


@windows_only
@pytest.mark.parametrize("failure", ["missing directory", "own image without .reloc"])
def test_a_failing_run_leaves_an_earlier_output_as_it_was(failure, site, tmp_path, work_dir):
    earlier = read_bytes(pack(site, work_dir))
    if failure == "missing directory":
        done = run_packer(str(tmp_path / "no-such-directory"), cwd=work_dir)
        assert done.status == 1 and done.stderr.startswith(b"error: ")
    else:
        done = run_program(broken_packer(str(tmp_path)), site, cwd=work_dir)
        assert (done.status, done.stderr) == (1, b"error: NoRelocSection\n")
    assert done.stdout == b""
    assert read_bytes(os.path.join(work_dir, OUTPUT)) == earlier
    assert sorted(os.listdir(work_dir)) == [OUTPUT], "no temporary file is left"


@windows_only
def test_a_read_only_output_is_not_replaced(site, work_dir):
    output = pack(site, work_dir, "--port", "80")
    earlier = read_bytes(output)
    os.chmod(output, 0o444)
    try:
        done = run_packer(site, "--port", "81", cwd=work_dir)
        assert (done.status, done.stdout, done.stderr) == (1, b"", b"error: AccessDenied\n")
        assert read_bytes(output) == earlier
        assert sorted(os.listdir(work_dir)) == [OUTPUT]
    finally:
        os.chmod(output, 0o644)


@windows_only
def test_a_running_output_is_not_replaced(site, work_dir):
    port = free_loopback_port()
    output = pack(site, work_dir, "--port", str(port), "--host", "127.0.0.1")
    earlier = read_bytes(output)
    server = start_program(output, cwd=work_dir)
    try:
        assert read_first_line(server, timeout=120) == f"http://127.0.0.1:{port}\n".encode()
        done = run_packer(site, cwd=work_dir)
        assert (done.status, done.stdout, done.stderr) == (1, b"", b"error: AccessDenied\n")
        assert read_bytes(output) == earlier
        assert sorted(os.listdir(work_dir)) == [OUTPUT]
    finally:
        stop_program(server)


@windows_only
@pytest.mark.parametrize("arguments, stderr", [
    (["--bogus"], b" usage: sitepod [--port 80] [--host 127.0.0.1]\n"),
    (["--update-default-args"], b"error: UpdateDefaultArgsUnimplemented\n"),
    (["--port", "81", "--update-default-args"], b"error: UpdateDefaultArgsUnimplemented\n"),
])
def test_the_generated_executable_starts_in_serving_mode(arguments, stderr, site, work_dir):
    output = pack(site, work_dir, "--port", "80", "--host", "127.0.0.1")
    done = run_program(output, *arguments, cwd=work_dir)
    assert (done.status, done.stdout, done.stderr) == (1, b"", stderr)


def expected_non_pe_error(image):
    """What the editor says about an image that is not PE: the first of its
    checks that fails."""
    if len(image) < 0x40:
        return "EndOfStream"
    signature_at = u32(image, 0x3C)
    if signature_at + 4 > len(image):
        return "EndOfStream"
    assert image[signature_at:signature_at + 4] != b"PE\0\0"
    return "InvalidCoffMagic"


@native_only
@pytest.mark.parametrize("earlier_output", [False, True])
def test_native_packing_ends_with_the_non_pe_error(earlier_output, site, work_dir):
    image = read_bytes(packer_path())
    assert image[:4] == b"\x7fELF"
    if earlier_output:
        make_tree(work_dir, {OUTPUT: b"earlier"})
    done = run_packer(site, cwd=work_dir)
    expected = f"error: {expected_non_pe_error(image)}\n".encode()
    assert (done.status, done.stdout, done.stderr) == (1, b"", expected)
    if earlier_output:
        assert read_bytes(os.path.join(work_dir, OUTPUT)) == b"earlier"
        assert os.listdir(work_dir) == [OUTPUT]
    else:
        assert os.listdir(work_dir) == []
