"""The generated server under pressure from outside its connections: a
standard error that nobody reads never stops it from serving, and a stop
request lets answers in flight finish (under Wine for the Windows build)."""

import fcntl
import os
import random
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import is_windows_target, make_tree, program_command, program_environment
from serving_support import IO_TIMEOUT, RawConnection, free_loopback_port, pack, read_first_line, serving_available

pytestmark = pytest.mark.skipif(not serving_available(),
                                reason="the Windows build's generated executables need Wine")

INDEX = b"<!doctype html><p>still here</p>\n"
# F_SETPIPE_SZ: a pipe of one page fills after a few hundred lines.
SET_PIPE_SIZE = 1031
ERR_LINE = re.compile(rb"^err: (\w+)(?: \((\d+) earlier lines dropped\))?$")


@pytest.fixture(scope="module")
def site_exe(tmp_path_factory):
    work = tmp_path_factory.mktemp("stress")
    site = work / "site"
    make_tree(str(site), {"index.html": INDEX})
    return pack(str(site), str(work))


def wait_until_accepting(process, port):
    """A connection that asks nothing costs no log line."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        assert process.poll() is None, process.returncode
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                return
        except OSError:
            time.sleep(0.1)
    raise AssertionError("the server did not start accepting")


def start_with_stderr_pipe(exe, port):
    """Starts the server with standard error into a one-page pipe that the
    test does not read; returns the process."""
    process = subprocess.Popen(program_command(exe, "--host", "127.0.0.1", "--port", str(port)),
                               cwd=os.path.dirname(exe), env=program_environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fcntl.fcntl(process.stderr.fileno(), SET_PIPE_SIZE, 4096)
    line = read_first_line(process, 120)
    assert line == f"http://127.0.0.1:{port}\n".encode(), line
    wait_until_accepting(process, port)
    return process


def malformed_request(port):
    """One client whose request head is malformed: answered 400, closed, and
    one "err: " line."""
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as sock:
        sock.sendall(b"NOT A REQUEST\r\n\r\n")
        answer = b""
        while chunk := sock.recv(4096):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 400 "), answer


def assert_served(port):
    with RawConnection(port, timeout=20) as connection:
        response = connection.request(b"GET", b"/")
        assert (response.status, response.body) == (200, INDEX)


def test_a_standard_error_nobody_reads_never_stops_serving(site_exe):
    port = free_loopback_port()
    process = start_with_stderr_pipe(site_exe, port)
    try:
        # Far more lines than the pipe and the server's queue hold.
        failing = 2500
        for number in range(failing):
            malformed_request(port)
            if number % 500 == 499:
                assert_served(port)
        for _ in range(20):
            assert_served(port)

        # Once standard error is read again, the lines queued come out and the
        # next one says how many were dropped: nothing is lost unaccounted.
        collected = bytearray()
        def read_stderr():
            for chunk in iter(lambda: process.stderr.read1(4096), b""):
                collected.extend(chunk)

        reader = threading.Thread(target=read_stderr, daemon=True)
        reader.start()
        time.sleep(1)
        malformed_request(port)
        failing += 1
        accounted = 0
        deadline = time.monotonic() + IO_TIMEOUT
        while time.monotonic() < deadline:
            lines = [ERR_LINE.match(line) for line in bytes(collected).split(b"\n")[:-1]
                     if line.startswith(b"err: ")]
            assert all(lines), bytes(collected)[-2000:]
            assert {match.group(1) for match in lines} <= {b"HttpHeadersInvalid"}
            accounted = sum(1 + int(match.group(2) or 0) for match in lines)
            if accounted >= failing:
                break
            time.sleep(0.1)
        assert accounted == failing
        assert any(match.group(2) for match in lines), "no line told of dropped lines"
        assert_served(port)
    finally:
        process.kill()
        process.wait(timeout=IO_TIMEOUT)


# ---- a graceful stop ---------------------------------------------------------

BIG_SIZE = 24 * 1024 * 1024


@pytest.fixture(scope="module")
def big_site_exe(tmp_path_factory):
    work = tmp_path_factory.mktemp("stop")
    site = work / "site"
    make_tree(str(site), {"index.html": INDEX, "big.bin": random.Random(7).randbytes(BIG_SIZE)})
    return pack(str(site), str(work))


def start_server(exe, port):
    process = subprocess.Popen(program_command(exe, "--host", "127.0.0.1", "--port", str(port)),
                               cwd=os.path.dirname(exe), env=program_environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = read_first_line(process, 120)
    assert line == f"http://127.0.0.1:{port}\n".encode(), line
    wait_until_accepting(process, port)
    return process


def request_stop(process, signal_number):
    """Sends the stop request as the system would: the signal natively; under
    Wine the same signal to the Wine process, which Wine hands to the
    program as the console's Ctrl-C."""
    process.send_signal(signal_number)


class SlowDownload:
    """A GET of the big file read at a steady pace on a thread of its own."""

    def __init__(self, port, bytes_per_second):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        self.sock.sendall(b"GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n")
        self.received = bytearray()
        self.rate = bytes_per_second
        self.ended_cleanly = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        started = time.monotonic()
        while True:
            try:
                chunk = self.sock.recv(64 * 1024)
            except OSError:
                return
            if not chunk:
                self.ended_cleanly = True
                return
            self.received += chunk
            ahead = len(self.received) / self.rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)

    def body(self):
        self.thread.join(IO_TIMEOUT)
        head, _, body = bytes(self.received).partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 OK"), head
        return body

    def close(self):
        self.sock.close()


def wait_until_refused(port, within):
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as sock:
                sock.sendall(b"GET / HTTP/1.1\r\nhost: x\r\n\r\n")
                sock.recv(1)
        except ConnectionRefusedError:
            return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT])
def test_a_stop_request_lets_a_download_in_flight_finish(big_site_exe, signal_number):
    if is_windows_target() and signal_number == signal.SIGTERM:
        pytest.skip("Wine ends its process on SIGTERM without telling the program")
    port = free_loopback_port()
    process = start_server(big_site_exe, port)
    try:
        idle = RawConnection(port)
        assert idle.request(b"GET", b"/").body == INDEX
        # About six seconds of reading in all, most of it after the request.
        download = SlowDownload(port, BIG_SIZE // 6)
        while len(download.received) < 1024 * 1024:
            time.sleep(0.01)
        request_stop(process, signal_number)

        # The listener goes at once; an idle keep-alive connection closes.
        assert wait_until_refused(port, within=5)
        assert idle.closed_by_server()
        body = download.body()
        assert download.ended_cleanly
        assert len(body) == BIG_SIZE
        assert body == random.Random(7).randbytes(BIG_SIZE)
        assert process.wait(timeout=20) == 0
        idle.close()
        download.close()
    finally:
        process.kill()
        process.wait(timeout=IO_TIMEOUT)


def test_answers_that_take_too_long_are_cut_after_the_grace_and_a_second_request_ends_at_once(big_site_exe):
    stop = signal.SIGINT
    port = free_loopback_port()
    process = start_server(big_site_exe, port)
    try:
        # Far too slow to finish within the grace.
        stalled = SlowDownload(port, 256 * 1024)
        while len(stalled.received) < 64 * 1024:
            time.sleep(0.01)
        started = time.monotonic()
        request_stop(process, stop)
        assert wait_until_refused(port, within=5)
        # The grace ends the answer and the server with it, successfully.
        assert process.wait(timeout=30) == 0
        assert 8 < time.monotonic() - started < 25
        stalled.body()
        assert len(stalled.received) < BIG_SIZE
        stalled.close()

        port = free_loopback_port()
        process = start_server(big_site_exe, port)
        stalled = SlowDownload(port, 256 * 1024)
        while len(stalled.received) < 64 * 1024:
            time.sleep(0.01)
        request_stop(process, stop)
        assert wait_until_refused(port, within=5)
        started = time.monotonic()
        request_stop(process, stop)
        status = process.wait(timeout=10)
        assert time.monotonic() - started < 5
        assert status != 0
        stalled.close()
    finally:
        process.kill()
        process.wait(timeout=IO_TIMEOUT)
