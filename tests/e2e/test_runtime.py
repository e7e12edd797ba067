"""Packing with --runtime FILE: the pod is built from FILE, an unpacked packer
of either product, instead of from the packer's own file, and named after
FILE's format ("sitepod.exe" for the Windows product, "sitepod" for the
native one). A FILE that is no executable, that already holds a site or
whose build identity says it serves another bundle format is refused by
name, and nothing is written: an earlier output stays as it was.

Packing for the other platform runs with the Windows build's tests, which
have the Wine prefix to run both products, and needs the native build beside
it (bash scripts/build.sh)."""

import os
import shutil

import pytest

from conftest import (free_loopback_port, is_windows_target, make_tree, output_name, packer_path, read_bytes,
                      run_packer, run_program)
from serving_support import RawConnection, start_server

SITE = {
    "index.html": b"<h1>anywhere</h1>\n",
    "docs/guide.txt": b"the same bytes on both platforms\n" * 40,
    "data/table.bin": bytes(range(256)) * 64,
}

IDENTITY_MAGIC = b"sitepack runtime"
NATIVE_PACKER = os.environ.get("SITEPACK_NATIVE_EXE", "")


@pytest.fixture
def site(tmp_path):
    return make_tree(str(tmp_path / "site"), SITE)


def pack_in(work, *arguments, packer=None):
    os.makedirs(work, exist_ok=True)
    done = run_program(packer or packer_path(), *arguments, cwd=str(work))
    assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    return done


def fetch_every_file(exe, site_files):
    """Runs exe on a free loopback port and fetches every file and "/"."""
    port = free_loopback_port()
    server = start_server(exe, port)
    try:
        with RawConnection(port) as connection:
            for path, contents in site_files.items():
                response = connection.request(b"GET", "/" + path)
                assert (response.status, response.body) == (200, contents), path
            assert connection.request(b"GET", "/").body == site_files["index.html"]
    finally:
        server.stop()


# The sanitized build's packer is linked dynamically and keeps its symbols
# behind `z_fdata`; the check of a runtime makes room for the record on a copy
# with no space for moving them, so it refuses that one file.
@pytest.mark.skipif(os.environ.get("SITEPACK_SANITIZED") == "1",
                    reason="the sanitized packer keeps its symbols, which the runtime check has no room to move")
def test_the_packers_own_file_as_runtime_gives_the_same_pod(site, tmp_path):
    pack_in(tmp_path / "plain", site, "--port", "9000")
    pack_in(tmp_path / "runtime", site, "--runtime", packer_path(), "--port", "9000")
    assert os.listdir(tmp_path / "runtime") == [output_name()]
    assert read_bytes(tmp_path / "runtime" / output_name()) == read_bytes(tmp_path / "plain" / output_name())


def with_identity(image, change):
    """The image with its build identity (the 16-byte magic, then the bundle
    format version) changed by `change`."""
    at = image.index(IDENTITY_MAGIC)
    assert image.find(IDENTITY_MAGIC, at + 1) < 0, "the identity stands once in a packer"
    return change(bytearray(image), at)


def other_version(image, at):
    image[at + 16] ^= 0x40
    return bytes(image)


def no_identity(image, at):
    image[at:at + 16] = b"something else!!"
    return bytes(image)


@pytest.mark.parametrize("runtime, error", [
    ("the pod", b"RuntimeHoldsSite"),
    ("a text file", b"RuntimeNotExecutable"),
    ("an empty file", b"RuntimeNotExecutable"),
    ("another bundle format", b"RuntimeIncompatible"),
    ("another program", b"RuntimeIncompatible"),
    ("a missing file", b"FileNotFound"),
    ("a directory", None),
])
def test_a_refused_runtime_writes_nothing(runtime, error, site, tmp_path):
    work = tmp_path / "work"
    pack_in(work, site)
    earlier = read_bytes(work / output_name())
    files = tmp_path / "runtimes"
    files.mkdir()
    packer = read_bytes(packer_path())
    contents = {
        "a text file": b"#!/bin/sh\necho sitepack runtime\n",
        "an empty file": b"",
        "another bundle format": with_identity(packer, other_version),
        "another program": with_identity(packer, no_identity),
    }
    if runtime == "the pod":
        path = work / output_name()
    elif runtime == "a missing file":
        path = files / "missing"
    elif runtime == "a directory":
        path = files
    else:
        path = files / "runtime"
        path.write_bytes(contents[runtime])

    done = run_packer(site, "--runtime", path, cwd=str(work))
    assert done.status == 1 and done.stdout == b""
    if error is not None:
        assert done.stderr == b"error: " + error + b"\n"
    else:
        # The platforms name a directory opened as a file differently.
        assert done.stderr.startswith(b"error: ")
    assert os.listdir(work) == [output_name()]
    assert read_bytes(work / output_name()) == earlier


cross_platform = pytest.mark.skipif(
    not (is_windows_target() and os.path.isfile(NATIVE_PACKER)),
    reason="runs with the Windows build's tests, which have the Wine prefix, and needs the native build beside it "
           "(bash scripts/build.sh)")


@cross_platform
def test_each_packer_packs_for_the_other_platform(site, tmp_path):
    windows_packer, native_packer = packer_path(), NATIVE_PACKER
    # What each product packs for itself.
    pack_in(tmp_path / "windows", site, "--port", "8123", packer=windows_packer)
    pack_in(tmp_path / "native", site, "--port", "8123", packer=native_packer)
    # The Linux packer given the Windows packer, and the Windows packer (under
    # Wine) given the Linux one: each writes the other platform's pod, byte for
    # byte what that platform's own packer writes.
    pack_in(tmp_path / "linux-for-windows", site, "--port", "8123", "--runtime", windows_packer,
            packer=native_packer)
    pack_in(tmp_path / "windows-for-linux", site, "--port", "8123", "--runtime", native_packer,
            packer=windows_packer)
    assert os.listdir(tmp_path / "linux-for-windows") == ["sitepod.exe"]
    assert os.listdir(tmp_path / "windows-for-linux") == ["sitepod"]
    assert read_bytes(tmp_path / "linux-for-windows" / "sitepod.exe") == read_bytes(tmp_path / "windows" / "sitepod.exe")
    assert read_bytes(tmp_path / "windows-for-linux" / "sitepod") == read_bytes(tmp_path / "native" / "sitepod")
    # Windows files carry no executable mode: whoever copies the Linux pod
    # from a Windows machine marks it executable, as here.
    os.chmod(tmp_path / "windows-for-linux" / "sitepod", 0o755)

    # The Windows pod packed on Linux serves under Wine, the Linux pod packed
    # by the Windows packer natively, the same bytes.
    fetch_every_file(tmp_path / "linux-for-windows" / "sitepod.exe", SITE)
    fetch_every_file(tmp_path / "windows-for-linux" / "sitepod", SITE)


@cross_platform
def test_a_pod_of_the_other_platform_is_refused_as_runtime(site, tmp_path):
    pack_in(tmp_path / "native", site, packer=NATIVE_PACKER)
    pod = tmp_path / "native" / "sitepod"
    work = tmp_path / "work"
    work.mkdir()
    done = run_packer(site, "--runtime", pod, cwd=str(work))
    assert (done.status, done.stdout, done.stderr) == (1, b"", b"error: RuntimeHoldsSite\n")
    assert os.listdir(work) == []
