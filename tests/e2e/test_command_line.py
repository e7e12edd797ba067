"""The packer's command line, checked byte for byte on the real program
(under Wine for the Windows build)."""

import os
import subprocess
import tempfile

import pytest

PACKING_USAGE = b" usage: sitepack [DIRECTORY OR FILE] [--port 8884] [--host 0.0.0.0]\n"


def run_packer(*arguments, cwd):
    exe = os.environ["SITEPACK_EXE"]
    command = [exe, *arguments]
    if os.environ.get("SITEPACK_TARGET") == "windows":
        command = ["wine", *command]
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory() as path:
        os.mkdir(os.path.join(path, "site"))
        with open(os.path.join(path, "site", "index.html"), "wb") as page:
            page.write(b"<p>hi</p>")
        yield path


@pytest.mark.parametrize(
    "arguments",
    [
        (),
        ("--port", "80"),  # the path must come first: --port is taken as the path
        ("site", "--port", "65536"),
        ("site", "--port"),
        ("site", "-p", "80"),
        ("site", "--port=80"),
        ("site", "-help"),
        ("site", "other"),
    ],
)
def test_usage_faults_print_exactly_the_usage_text(workdir, arguments):
    status, out, err = run_packer(*arguments, cwd=workdir)
    assert (status, out, err) == (1, b"", PACKING_USAGE)


@pytest.mark.parametrize(
    "host, error",
    [
        ("example.com", b"error: InvalidIPAddressFormat\n"),
        ("1.2.3", b"error: InvalidIPAddressFormat\n"),
        ("fe80::1%nosuchif0", b"error: InterfaceNotFound\n"),
    ],
)
def test_bad_host_values_are_reported_by_name(workdir, host, error):
    status, out, err = run_packer("site", "--host", host, cwd=workdir)
    assert (status, out, err) == (1, b"", error)


def test_accepted_options_go_on_to_packing(workdir):
    # A missing directory shows that the options were accepted and the
    # packer went on to walk the path.
    status, out, err = run_packer("missing", "--port", "80", "--host", "127.0.0.1", "--update-default-args",
                                  cwd=workdir)
    assert (status, out, err) == (1, b"", b"error: FileNotFound\n")


def test_a_directory_name_with_a_space_arrives_as_one_argument(workdir):
    # Split in two, "my" would be the path and "site" a stray argument: the
    # usage text. As one argument it names a directory that does not exist.
    status, out, err = run_packer("my site", cwd=workdir)
    assert (status, out, err) == (1, b"", b"error: FileNotFound\n")


@pytest.mark.parametrize("arguments", [("--help",), ("-h",), ("site", "--help"), ("site", "--port", "80", "-h")])
def test_help_prints_the_usage_and_the_options_to_standard_output(workdir, arguments):
    status, out, err = run_packer(*arguments, cwd=workdir)
    assert (status, err) == (0, b"")
    assert out.startswith(PACKING_USAGE)
    for option in (b"--port P", b"--host H", b"--include-dotfiles", b"--help", b"-h"):
        assert b"\n  " + option + b" " in out
    # Help packs nothing.
    assert sorted(os.listdir(workdir)) == ["site"]
