"""Helpers for the serving tests: pack a directory into the generated server
("sitepod.exe" from the Windows build, "sitepod" from the native one), run it
on a loopback port (under Wine for the Windows build), and talk raw HTTP to
it.

Request targets are sent exactly as given (raw spaces and non-ASCII bytes
included), which Python's own HTTP client refuses to do."""

import os
import shutil
import socket
import subprocess
import threading
import time

from conftest import (free_loopback_port, is_windows_target, output_name, program_command, program_environment,
                      read_first_line, run_packer)

SERVER_START_TIMEOUT = 120  # Wine's first start in a fresh prefix is slow
IO_TIMEOUT = 60


def serving_available():
    """Whether generated executables can run here: native ones always, the
    Windows build's under Wine."""
    return not is_windows_target() or shutil.which("wine") is not None


def pack(site_dir, work_dir, *options):
    """Runs the packer on site_dir inside work_dir; returns the path of the
    generated executable it wrote."""
    done = run_packer(site_dir, *options, cwd=work_dir)
    assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    output = os.path.join(work_dir, output_name())
    assert os.path.isfile(output)
    return output


class ServerProcess:
    """A running generated server. Standard error is collected in the background so
    that "err: " lines can be checked while the server runs."""

    def __init__(self, exe, *arguments, cwd=None):
        self.process = subprocess.Popen(program_command(exe, *arguments), cwd=cwd or os.path.dirname(exe),
                                        env=program_environment(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._stderr = bytearray()
        self._stderr_lock = threading.Lock()
        self._reader = threading.Thread(target=self._collect_stderr, daemon=True)
        self._reader.start()

    def _collect_stderr(self):
        for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
            with self._stderr_lock:
                self._stderr += chunk

    def first_stdout_line(self, timeout=SERVER_START_TIMEOUT):
        return read_first_line(self.process, timeout)

    def stderr(self):
        with self._stderr_lock:
            return bytes(self._stderr)

    def stderr_lines(self):
        return [line + b"\n" for line in self.stderr().split(b"\n")[:-1]]

    def wait_for_stderr_lines(self, count, timeout=IO_TIMEOUT):
        """Waits (bounded) until at least `count` lines are on standard error."""
        deadline = time.monotonic() + timeout
        while len(self.stderr_lines()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.stderr_lines()

    def wait_until_accepting(self, port, timeout=SERVER_START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"server ended with {self.process.returncode}: {self.stderr()!r}")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5):
                    return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("server did not start accepting")

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=IO_TIMEOUT):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=IO_TIMEOUT)
        self._reader.join(timeout=IO_TIMEOUT)
        self.process.stdout.close()
        # A Wine server started by this process keeps its standard error open
        # after it ends: the reader then still waits inside the pipe, and
        # closing it under the reader would wait for ever.
        if not self._reader.is_alive():
            self.process.stderr.close()


def start_server(exe, port):
    """Starts the server on 127.0.0.1:port and waits until it accepts."""
    server = ServerProcess(exe, "--host", "127.0.0.1", "--port", str(port))
    line = server.first_stdout_line()
    assert line == f"http://127.0.0.1:{port}\n".encode(), line
    server.wait_until_accepting(port)
    return server


class Response:
    def __init__(self, status_line, headers, body, head):
        self.status_line = status_line
        self.status = int(status_line.split(b" ")[1])
        self.headers = headers  # [(lower-case name, value)] in order
        self.body = body
        self.head = head

    def header(self, name):
        values = [value for key, value in self.headers if key == name.lower()]
        assert len(values) <= 1, (name, values)
        return values[0] if values else None


class RawConnection:
    """One client connection that sends bytes as given and parses answers
    framed by content-length."""

    def __init__(self, port, timeout=IO_TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = bytearray()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise ConnectionError("closed by the server")
        self.pending += chunk

    def _take_until(self, marker):
        while True:
            at = self.pending.find(marker)
            if at >= 0:
                taken = bytes(self.pending[:at + len(marker)])
                del self.pending[:at + len(marker)]
                return taken
            self._fill()

    def _take_exactly(self, count):
        while len(self.pending) < count:
            self._fill()
        taken = bytes(self.pending[:count])
        del self.pending[:count]
        return taken

    def read_response(self, method=b"GET"):
        head = self._take_until(b"\r\n\r\n")
        lines = head[:-4].split(b"\r\n")
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers.append((name.decode().lower(), value.strip().decode()))
        response = Response(lines[0], headers, b"", head)
        # A 304 has no body, as an answer to HEAD has none.
        if method != b"HEAD" and response.status != 304:
            length = response.header("content-length")
            assert length is not None, head
            response.body = self._take_exactly(int(length))
        return response

    def request(self, method, target, headers=(), version=b"HTTP/1.1"):
        self.send(request_bytes(method, target, headers, version))
        return self.read_response(method)

    def closed_by_server(self):
        """Reads on until the server closes; True when it did so cleanly with
        nothing more sent."""
        while True:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                return not self.pending
            self.pending += chunk

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def request_bytes(method, target, headers=(), version=b"HTTP/1.1"):
    if isinstance(target, str):
        target = target.encode()
    lines = [method + b" " + target + b" " + version, b"host: 127.0.0.1"]
    lines += [h.encode() if isinstance(h, str) else h for h in headers]
    return b"\r\n".join(lines) + b"\r\n\r\n"
