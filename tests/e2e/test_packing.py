"""Packing end to end, for both products. The generated executable
("sitepod.exe" from the Windows build, "sitepod" from the native one) is the
packer's own file with only `z_fdata` grown to hold the bundle and what
follows it moved behind it: `.reloc` in the PE image; the sections that are
not loaded and the section header table in the ELF image. An earlier output
is replaced only by a complete new one; the generated executable starts in
serving mode; both products pack one tree into the same bundle; a file that
changes size while it is packed ends the run."""

import http.client
import os
import struct
import subprocess
import sys

import pytest

import elf_file
from conftest import (free_loopback_port, is_windows_target, make_tree, native_only_because, output_name,
                      packer_path, read_bytes, read_first_line, run_packer, run_program, start_program, stop_program,
                      windows_only_because)
from pe_file import align_forward, read_headers, u32, u64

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


def is_elf(image):
    return image[:4] == b"\x7fELF"


def data_section_of(image):
    """The bytes of the `z_fdata` section of a PE or an ELF image."""
    headers = elf_file.read_headers(image) if is_elf(image) else read_headers(image)
    return headers.section(b"z_fdata").data(image)


def bundle_of(image):
    """What the output's `z_fdata` carries: files, aliases, listen address."""
    section = data_section_of(image)
    assert section[0x64] == 1, "populated flag"
    files = decode_map(section, 0x08)
    aliases = {key: value.decode() for key, value in decode_map(section, 0x28).items()}
    return files, aliases, bytes(section[0x48:0x48 + 28])


def pack(site, cwd, *options):
    done = run_packer(site, *options, cwd=cwd)
    assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    return os.path.join(cwd, output_name())


@pytest.fixture
def site(tmp_path):
    return make_tree(str(tmp_path / "site"), SITE)


@windows_only_because("checks the PE edit of the Windows product")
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


def masked(image, fields):
    """A copy of image with the (offset, width) fields zeroed."""
    copy = bytearray(image)
    for at, width in fields:
        copy[at:at + width] = bytes(width)
    return bytes(copy)


@native_only_because("checks the ELF edit of the native product")
def test_elf_output_differs_from_the_packer_only_where_the_edit_says(site, work_dir):
    packer = read_bytes(packer_path())
    output = read_bytes(pack(site, work_dir, "--port", "80", "--host", "127.0.0.1"))
    before, after = elf_file.read_headers(packer), elf_file.read_headers(output)
    old_data, new_data = before.section(b"z_fdata"), after.section(b"z_fdata")
    old_end = old_data.offset + old_data.size

    # The section and its segment are sized to the section image.
    image_size = RECORD_SIZE + u64(data_section_of(output), 0)
    segment = after.loads()[-1]
    assert (new_data.offset, new_data.size) == (old_data.offset, image_size)
    assert (segment.offset, segment.file_size, segment.memory_size) == (new_data.offset, image_size, image_size)

    # Everything behind the section moved by the growth rounded up to the
    # largest alignment among it (the section header table's 8 at least).
    moved = [s for s in before.sections if s.offset >= old_end and s.index != old_data.index]
    shift = align_forward(image_size - old_data.size, max([8] + [s.alignment for s in moved]))
    assert len(output) == len(packer) + shift
    assert after.section_table_at == before.section_table_at + shift
    moved_indexes = {s.index for s in moved}
    for old, new in zip(before.sections, after.sections):
        expected_offset = old.offset + shift if old.index in moved_indexes else old.offset
        expected_size = image_size if old.index == old_data.index else old.size
        assert (new.name, new.type, new.flags, new.address, new.offset, new.size) == (
            old.name, old.type, old.flags, old.address, expected_offset, expected_size), new.name

    # In front of the section's data only the header fields above changed;
    # behind it the moved bytes are the packer's but for the section offsets,
    # and zeros fill the gap in between.
    front_fields = [(elf_file.Headers.SECTION_TABLE_OFFSET_AT, 8), (segment.file_size_at, 8),
                    (segment.memory_size_at, 8)]
    assert masked(output[:old_data.offset], front_fields) == masked(packer[:old_data.offset], front_fields)
    # (The section header table is part of the tail: its fields sit at the
    # same place relative to the tail's start in both files.)
    tail_fields = [(s.offset_at - old_end, 8) for s in moved] + [(old_data.size_at - old_end, 8)]
    assert masked(output[old_end + shift:], tail_fields) == masked(packer[old_end:], tail_fields)
    assert output[new_data.offset + image_size:old_end + shift] == bytes(old_end + shift - new_data.offset - image_size)

    files, aliases, address = bundle_of(output)
    assert address == listen_address(2, 80, [127, 0, 0, 1])
    assert files == SITE_FILES
    assert aliases == SITE_ALIASES


def test_packing_again_replaces_the_output(site, tmp_path, work_dir):
    pack(site, work_dir, "--port", "80")
    other = make_tree(str(tmp_path / "other"), OTHER_SITE)
    pack(other, work_dir, "--port", "9000")
    files, aliases, address = bundle_of(read_bytes(os.path.join(work_dir, output_name())))
    assert files == {"/only.txt": b"the second run"}
    assert aliases == {}
    assert address == listen_address(2, 9000, [0, 0, 0, 0])
    assert sorted(os.listdir(work_dir)) == [output_name()]


def broken_packer(directory):
    """A copy of the packer that still runs but whose image the edit refuses,
    and the error it reports: the PE image's `.reloc` section, the ELF
    image's `z_fdata` section carries another name."""
    image = bytearray(read_bytes(packer_path()))
    if is_elf(image):
        headers = elf_file.read_headers(image)
        names = headers.sections[struct.unpack_from("<H", image, 62)[0]]
        at = image.index(b"z_fdata\0", names.offset, names.offset + names.size)
        image[at:at + 7] = b"z_fdatX"
        path, error = os.path.join(directory, "broken-sitepack"), b"error: NoFileDataSection\n"
    else:
        relocations = read_headers(image).section(b".reloc")
        image[relocations.header_at:relocations.header_at + 8] = b".relocX\0"
        path, error = os.path.join(directory, "broken-sitepack.exe"), b"error: NoRelocSection\n"
    with open(path, "wb") as out:
        out.write(image)
    os.chmod(path, 0o755)
    return path, error


@pytest.mark.parametrize("failure", ["missing directory", "own image that the edit refuses"])
def test_a_failing_run_leaves_an_earlier_output_as_it_was(failure, site, tmp_path, work_dir):
    earlier = read_bytes(pack(site, work_dir))
    if failure == "missing directory":
        done = run_packer(str(tmp_path / "no-such-directory"), cwd=work_dir)
        assert done.status == 1 and done.stderr.startswith(b"error: ")
    else:
        broken, error = broken_packer(str(tmp_path))
        done = run_program(broken, site, cwd=work_dir)
        assert (done.status, done.stderr) == (1, error)
    assert done.stdout == b""
    assert read_bytes(os.path.join(work_dir, output_name())) == earlier
    assert sorted(os.listdir(work_dir)) == [output_name()], "no temporary file is left"


# Runs beside a packing run and changes a file's size without pause: grows
# it a byte at a time, or cuts a byte off at a time. Says "changing" once the
# file has changed.
CHANGER = r"""
import os, sys
path, change = sys.argv[1], sys.argv[2]
with open(path, "r+b") as file:
    size = os.fstat(file.fileno()).st_size
    announced = False
    while True:
        size += 1 if change == "grows" else -1
        os.ftruncate(file.fileno(), size)
        if not announced:
            print("changing", flush=True)
            announced = True
"""


@pytest.mark.parametrize("change, error", [("grows", b"StreamTooLong"), ("shrinks", b"EndOfStream")])
def test_a_file_that_changes_size_while_packing_fails_and_leaves_an_earlier_output(change, error, site, work_dir):
    earlier = read_bytes(pack(site, work_dir))
    # Large enough that reading it takes a while: its size changes between
    # the walk and the end of its reading however the runs are scheduled.
    make_tree(site, {"changing.bin": bytes(16 << 20)})
    changer = subprocess.Popen([sys.executable, "-c", CHANGER, os.path.join(site, "changing.bin"), change],
                               stdout=subprocess.PIPE)
    try:
        assert changer.stdout.readline() == b"changing\n"
        done = run_packer(site, cwd=work_dir)
    finally:
        changer.kill()
        changer.wait()
    # The line before the error names the file.
    assert (done.status, done.stdout, done.stderr) == (1, b"", b"cannot pack: changing.bin\nerror: " + error + b"\n")
    assert read_bytes(os.path.join(work_dir, output_name())) == earlier
    assert sorted(os.listdir(work_dir)) == [output_name()], "no temporary file is left"


def test_a_read_only_output_is_not_replaced(site, work_dir):
    output = pack(site, work_dir, "--port", "80")
    earlier = read_bytes(output)
    os.chmod(output, 0o444)
    try:
        done = run_packer(site, "--port", "81", cwd=work_dir)
        assert (done.status, done.stdout, done.stderr) == (1, b"", b"error: AccessDenied\n")
        assert read_bytes(output) == earlier
        assert sorted(os.listdir(work_dir)) == [output_name()]
    finally:
        os.chmod(output, 0o644)


@windows_only_because("Windows keeps a running program's file from being replaced; on Linux the running server "
                      "keeps the file it started from and the new output takes the name")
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
        assert sorted(os.listdir(work_dir)) == [output_name()]
    finally:
        stop_program(server)


def fetch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


@native_only_because("Linux lets a running program's file be replaced; Windows refuses it (tested above)")
def test_a_running_output_is_replaced_and_the_running_server_goes_on(site, tmp_path, work_dir):
    port = free_loopback_port()
    output = pack(site, work_dir, "--port", str(port), "--host", "127.0.0.1")
    server = start_program(output, cwd=work_dir)
    try:
        assert read_first_line(server, timeout=120) == f"http://127.0.0.1:{port}\n".encode()
        other = make_tree(str(tmp_path / "other"), OTHER_SITE)
        pack(other, work_dir, "--port", "9000")
        assert bundle_of(read_bytes(output))[0] == {"/only.txt": b"the second run"}
        assert sorted(os.listdir(work_dir)) == [output_name()]
        # The running server still serves the bundle it started with.
        assert fetch(port, "/a.txt") == (200, b"alpha")
    finally:
        stop_program(server)


@native_only_because("only the native product's output is a Linux program with a file mode")
def test_the_output_is_a_program_everyone_may_run_whatever_the_mask(site, work_dir):
    previous = os.umask(0o077)
    try:
        output = pack(site, work_dir)
    finally:
        os.umask(previous)
    assert os.stat(output).st_mode & 0o7777 == 0o755


@pytest.mark.parametrize("arguments, stderr", [
    (["--bogus"], b" usage: sitepod [--port 80] [--host 127.0.0.1]\n"),
    (["--update-default-args"], b"error: UpdateDefaultArgsUnimplemented\n"),
    (["--port", "81", "--update-default-args"], b"error: UpdateDefaultArgsUnimplemented\n"),
])
def test_the_generated_executable_starts_in_serving_mode(arguments, stderr, site, work_dir):
    output = pack(site, work_dir, "--port", "80", "--host", "127.0.0.1")
    done = run_program(output, *arguments, cwd=work_dir)
    assert (done.status, done.stdout, done.stderr) == (1, b"", stderr)


@pytest.mark.parametrize("arguments", [["--help"], ["-h"], ["--port", "81", "--help"]])
def test_the_generated_executable_prints_help_and_serves_nothing(arguments, site, work_dir):
    output = pack(site, work_dir, "--port", "80", "--host", "127.0.0.1")
    done = run_program(output, *arguments, cwd=work_dir)
    assert (done.status, done.stderr) == (0, b"")
    # The usage shows the packed defaults, whatever this run asked for.
    assert done.stdout.startswith(b" usage: sitepod [--port 80] [--host 127.0.0.1]\n")
    for option in (b"--port P", b"--host H", b"--list", b"--help", b"-h"):
        assert b"\n  " + option + b" " in done.stdout


NATIVE_PACKER = os.environ.get("SITEPACK_NATIVE_EXE", "")


@pytest.mark.skipif(not (is_windows_target() and os.path.isfile(NATIVE_PACKER)),
                    reason="runs with the Windows build's tests, which have the Wine prefix, and needs the native "
                           "build beside it (bash scripts/build.sh)")
def test_both_products_pack_one_tree_into_the_same_bundle(site, tmp_path):
    bundles = []
    for packer, output in ((packer_path(), "sitepod.exe"), (NATIVE_PACKER, "sitepod")):
        work = tmp_path / output
        work.mkdir()
        done = run_program(packer, site, "--port", "8080", "--host", "::1", cwd=str(work))
        assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
        assert os.listdir(work) == [output]
        bundles.append(bundle_of(read_bytes(work / output)))
    windows, native = bundles
    assert windows == native
    files, aliases, address = native
    assert files == SITE_FILES
    assert aliases == SITE_ALIASES
    assert address[:4] == struct.pack("<H", 23) + struct.pack(">H", 8080)
