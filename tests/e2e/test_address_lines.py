"""The address lines a generated executable prints: each names an address
that answers (port 0 shows the port the system chose), and the address of
every interface is followed by a loopback line a browser can open."""

import re
import socket
import threading

import pytest

from conftest import make_tree, start_program, stop_program
from serving_support import IO_TIMEOUT, SERVER_START_TIMEOUT, pack, serving_available

pytestmark = pytest.mark.skipif(not serving_available(), reason="generated executables cannot run here (no Wine)")


@pytest.fixture(scope="module")
def pod(tmp_path_factory):
    site = make_tree(str(tmp_path_factory.mktemp("site")), {"index.html": b"<p>here</p>"})
    work = str(tmp_path_factory.mktemp("work"))
    return pack(site, work)


def read_lines(process, count):
    lines = []
    for _ in range(count):
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
    return lines


def answers(url):
    """Whether GET / on the URL's host and port gives the packed page."""
    host, port = re.fullmatch(r"http://\[?([^\]]*)\]?:(\d+)", url).groups()
    with socket.create_connection((host, int(port)), timeout=IO_TIMEOUT) as connection:
        connection.sendall(b"GET / HTTP/1.0\r\n\r\n")
        data = b""
        while chunk := connection.recv(65536):
            data += chunk
    return data.startswith(b"HTTP/1.1 200 OK\r\n") and data.endswith(b"<p>here</p>")


@pytest.mark.parametrize("arguments, first, second", [
    # Every interface: the configured line first, then the loopback one.
    (["--port", "0"], r"http://0\.0\.0\.0:(\d+)", r"http://127\.0\.0\.1:(\d+)"),
    (["--host", "::", "--port", "0"], r"http://\[::\]:(\d+)", r"http://\[::1\]:(\d+)"),
    # One address: one line.
    (["--host", "127.0.0.1", "--port", "0"], r"http://127\.0\.0\.1:(\d+)", None),
    (["--port", "0", "--host", "localhost"], r"http://127\.0\.0\.1:(\d+)", None),
    (["--host", "LOCALHOST", "--port", "0"], r"http://127\.0\.0\.1:(\d+)", None),
])
def test_the_printed_addresses_answer(pod, tmp_path, arguments, first, second):
    process = start_program(pod, *arguments, cwd=str(tmp_path))
    try:
        expected = 1 if second is None else 2
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(read_lines(process, expected)), daemon=True)
        reader.start()
        reader.join(SERVER_START_TIMEOUT)
        assert len(lines) == expected, lines
        urls = [line.decode().rstrip("\n") for line in lines]
        port = re.fullmatch(first, urls[0]).group(1)
        assert port != "0"
        if second is not None:
            assert re.fullmatch(second, urls[1]).group(1) == port
        assert answers(urls[-1])
    finally:
        stop_program(process)
