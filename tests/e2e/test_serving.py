"""The generated server end to end: a generated tree is packed, served on a
loopback port (under Wine for the Windows build) and fetched back; clients that misbehave, idle,
pipeline or ask for a close get what they asked for and never stop the
server."""

import base64
import gzip
import hashlib
import random
import shutil
import socket
import struct
import subprocess
import time
from collections import namedtuple

import pytest

from conftest import make_tree, read_bytes
from serving_support import (IO_TIMEOUT, RawConnection, ServerProcess, free_loopback_port, pack,
                             request_bytes, serving_available, start_server)

pytestmark = pytest.mark.skipif(not serving_available(),
                                reason="the Windows build's generated executables need Wine")

BIG_FILE = "/big.bin"
BIG_SIZE = 32 * 1024 * 1024  # more than loopback socket buffers hold

# Files with content of their own; the generated bulk is added in build_tree.
NAMED_FILES = {
    "/index.html": b"<!doctype html><title>top</title><p>top page</p>\n",
    "/docs/index.html": b"<!doctype html><p>docs index</p>\n",
    "/docs/guide.md": b"# Guide\n",
    "/my docs/index.html": b"<p>a directory name with a space</p>\n",
    "/a b.html": b"<p>a name with a space</p>\n",
    "/100%.txt": b"a percent sign in the name, taken literally\n",
    "/caf\u00e9/\u65e5\u672c\u8a9e.txt": "non-ASCII names \u2713\n".encode(),
    "/#hash&plus+(1),~'x'.txt": b"punctuation\n",
    "/.hidden": b"dot file\n",
    "/empty.txt": b"",
    "/style.css": b"body { color: black; }\n",
    "/app.mjs": b"export const x = 1;\n",
    "/UPPER.SVG": b"<svg xmlns='http://www.w3.org/2000/svg'/>",
    "/data.json": b"{}",
    "/archive.tar.gz": b"\x1f\x8b not really",
    "/no-extension": b"plain bytes",
}


def build_tree(root):
    """A few thousand files: the named ones, a large random file, and
    directories of small files of random sizes (some empty)."""
    rng = random.Random(20240611)
    files = dict(NAMED_FILES)
    files[BIG_FILE] = rng.randbytes(BIG_SIZE)
    for d in range(30):
        for f in range(100):
            size = 0 if f % 17 == 0 else rng.randrange(1, 3000)
            files[f"/bulk{d:02d}/file {f:03d}.dat"] = rng.randbytes(size)
    make_tree(root, {key[1:]: content for key, content in files.items()})
    return files


Served = namedtuple("Served", "server port files exe")


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    work = tmp_path_factory.mktemp("serving")
    site = work / "site"
    site.mkdir()
    files = build_tree(str(site))
    # The tree holds a dot file, served like any other when asked for.
    exe = pack(str(site), str(work), "--include-dotfiles")
    port = free_loopback_port()
    server = start_server(exe, port)
    try:
        yield Served(server, port, files, exe)
    finally:
        server.stop()
        shutil.rmtree(str(site), ignore_errors=True)


def get_ok(port, target="/index.html"):
    with RawConnection(port) as connection:
        return connection.request(b"GET", target)


def digest(data):
    return hashlib.sha256(data).hexdigest()


# ---- round trip ------------------------------------------------------------

def test_every_file_comes_back_byte_for_byte(served):
    port, files = served.port, served.files
    keys = sorted(files)
    batch = 64
    with RawConnection(port) as connection:
        for start in range(0, len(keys), batch):
            chunk = keys[start:start + batch]
            # Pipelined: a whole batch of requests in one send.
            connection.send(b"".join(request_bytes(b"GET", key.encode()) for key in chunk))
            for key in chunk:
                response = connection.read_response()
                assert response.status == 200, key
                assert response.header("content-length") == str(len(files[key])), key
                assert digest(response.body) == digest(files[key]), key
    assert len(keys) > 3000


@pytest.mark.parametrize("target, expected", [
    (b"/", "/index.html"),
    (b"/docs/", "/docs/index.html"),
    (b"/docs/?from=top", "/docs/index.html"),
    # As sent: a raw space, a literal percent sign, raw UTF-8.
    (b"/a b.html", "/a b.html"),
    (b"/100%.txt", "/100%.txt"),
    ("/caf\u00e9/\u65e5\u672c\u8a9e.txt".encode(), "/caf\u00e9/\u65e5\u672c\u8a9e.txt"),
    # As browsers send them: a query, a fragment, percent-escapes.
    (b"/index.html?x=1", "/index.html"),
    (b"/style.css?2022.1", "/style.css"),
    (b"/index.html#top", "/index.html"),
    (b"/a%20b.html", "/a b.html"),
    (b"/caf%C3%A9/%E6%97%A5%E6%9C%AC%E8%AA%9E.txt", "/caf\u00e9/\u65e5\u672c\u8a9e.txt"),
    (b"/caf%c3%a9/%e6%97%a5%e6%9c%ac%e8%aa%9e.txt?v=1", "/caf\u00e9/\u65e5\u672c\u8a9e.txt"),
    (b"/100%25.txt", "/100%.txt"),
    (b"/%23hash%26plus%2B(1),~'x'.txt", "/#hash&plus+(1),~'x'.txt"),
    (b"/docs%2Fguide.md", "/docs/guide.md"),
    # Nothing: malformed escapes, NUL, no index, other spellings.
    (b"/a%2", None),
    (b"/a%zzb.html", None),
    (b"/index.html%00", None),
    (b"/bulk00/", None),  # a directory without an index
    (b"/bulk00", None),
    (b"/caf%C3%A9", None),
    (b"/absent", None),
    (b"/INDEX.HTML", None),
    (b"", None),
    # Tidy paths, where nothing else is found; never above the root.
    (b"//index.html", "/index.html"),
    (b"/./style.css", "/style.css"),
    (b"/docs/../index.html", "/index.html"),
    (b"/docs//guide.md", "/docs/guide.md"),
    (b"/docs/./", "/docs/index.html"),
    (b"/../../docs/guide.md", "/docs/guide.md"),
    (b"/%2e%2e/style.css", "/style.css"),
    (b"/../../etc/passwd", None),
    (b"/bulk00/./", None),
    # An absolute form is served by its path.
    (b"http://127.0.0.1/style.css", "/style.css"),
    (b"http://example.com/docs/?q=1", "/docs/index.html"),
])
def test_targets_find_their_files(served, target, expected):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        response = connection.request(b"GET", target)
    if expected is None:
        assert (response.status, response.body, response.header("content-length")) == (404, b"", "0")
    else:
        assert response.status == 200
        assert response.body == files[expected]
        assert response.header("accept-ranges") == "bytes"


@pytest.mark.parametrize("target, location, index", [
    (b"/docs", "/docs/", "/docs/index.html"),
    (b"/docs?x=1", "/docs/?x=1", "/docs/index.html"),
    (b"/my%20docs", "/my%20docs/", "/my docs/index.html"),
])
def test_a_directory_without_its_slash_is_redirected(served, target, location, index):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        for method in (b"GET", b"HEAD"):
            response = connection.request(method, target)
            assert response.status_line == b"HTTP/1.1 301 Moved Permanently"
            assert response.header("location") == location
            assert (response.header("content-length"), response.body) == ("0", b"")
            assert response.header("content-type") is None
            # The connection goes on, and the location answers.
            followed = connection.request(b"GET", location.encode())
            assert (followed.status, followed.body) == (200, files[index])


@pytest.mark.parametrize("target, location, followed, index", [
    (b"//docs", "./docs/", b"//docs/", "/docs/index.html"),
    (b"/./docs?x=1", "./docs/?x=1", b"/./docs/?x=1", "/docs/index.html"),
    (b"/docs/../my%20docs", "./my%20docs/", b"/docs/../my%20docs/", "/my docs/index.html"),
])
def test_a_tidy_directory_path_is_redirected_relative_to_the_target(served, target, location, followed, index):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        response = connection.request(b"GET", target)
        assert (response.status, response.header("location"), response.body) == (301, location, b"")
        # The location resolved against the target, as a client resolves it
        # when it sends paths as they are.
        again = connection.request(b"GET", followed)
        assert (again.status, again.body) == (200, files[index])


@pytest.mark.parametrize("range_header, status, part", [
    ("bytes=0-99", 206, (0, 99)),
    ("bytes=1000-", 206, (1000, BIG_SIZE - 1)),
    ("bytes=-100", 206, (BIG_SIZE - 100, BIG_SIZE - 1)),
    ("bytes=5000000-5000000", 206, (5000000, 5000000)),
    ("bytes=30000000-99999999", 206, (30000000, BIG_SIZE - 1)),
    (f"bytes={BIG_SIZE}-", 416, None),
    ("bytes=0-1,5-6", 200, None),
    ("bytes=9-3", 200, None),
    ("lines=0-1", 200, None),
])
def test_byte_ranges(served, range_header, status, part):
    port, files = served.port, served.files
    whole = files[BIG_FILE]
    with RawConnection(port) as connection:
        head = connection.request(b"HEAD", BIG_FILE.encode(), [f"range: {range_header}"])
        response = connection.request(b"GET", BIG_FILE.encode(), [f"range: {range_header}"])
        # An If-Range never matches: the whole file.
        unconditional = connection.request(b"GET", BIG_FILE.encode(),
                                           [f"range: {range_header}", 'if-range: "anything"'])
    assert response.status == status
    assert head.head == response.head
    assert (unconditional.status, digest(unconditional.body)) == (200, digest(whole))
    if status == 206:
        first, last = part
        assert response.status_line == b"HTTP/1.1 206 Partial Content"
        assert response.header("content-range") == f"bytes {first}-{last}/{BIG_SIZE}"
        assert response.header("accept-ranges") == "bytes"
        assert digest(response.body) == digest(whole[first:last + 1])
    elif status == 416:
        assert response.status_line == b"HTTP/1.1 416 Range Not Satisfiable"
        assert response.header("content-range") == f"bytes */{BIG_SIZE}"
        assert (response.body, response.header("content-type")) == (b"", None)
    else:
        assert response.header("content-range") is None
        assert digest(response.body) == digest(whole)


def test_curl_resumes_a_download_and_follows_a_redirect(served, tmp_path):
    port, files = served.port, served.files
    base = f"http://127.0.0.1:{port}"
    partial = tmp_path / "big.bin"
    partial.write_bytes(files[BIG_FILE][:12345])
    done = subprocess.run(["curl", "-sS", "-C", "-", "-o", str(partial), f"{base}{BIG_FILE}"], capture_output=True,
                          timeout=IO_TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert digest(partial.read_bytes()) == digest(files[BIG_FILE])
    done = subprocess.run(["curl", "-sS", "-L", f"{base}/docs"], capture_output=True, timeout=IO_TIMEOUT)
    assert (done.returncode, done.stdout) == (0, files["/docs/index.html"]), done.stderr


def test_an_empty_file_is_200_with_length_0(served):
    port = served.port
    response = get_ok(port, "/empty.txt")
    assert (response.status, response.header("content-length"), response.body) == (200, "0", b"")


@pytest.mark.parametrize("target, content_type", [
    ("/index.html", "text/html; charset=utf-8"),
    ("/", "text/html; charset=utf-8"),
    ("/docs/", "text/html; charset=utf-8"),
    ("/style.css", "text/css; charset=utf-8"),
    ("/app.mjs", "text/javascript; charset=utf-8"),
    ("/UPPER.SVG", "image/svg+xml"),
    ("/data.json", "application/json"),
    ("/docs/guide.md", "text/markdown; charset=utf-8"),
    ("/empty.txt", "text/plain; charset=utf-8"),
    ("/archive.tar.gz", None),
    ("/no-extension", None),
    ("/.hidden", None),
])
def test_content_types_follow_the_extension(served, target, content_type):
    port = served.port
    with RawConnection(port) as connection:
        for method in (b"GET", b"HEAD"):
            response = connection.request(method, target)
            assert response.status == 200
            assert response.header("content-type") == content_type


def test_404_carries_no_content_type(served):
    port = served.port
    response = get_ok(port, "/absent.html")
    assert response.status == 404
    assert response.header("content-type") is None


# ---- methods ---------------------------------------------------------------

def test_head_has_the_head_of_get_and_no_body(served):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        for target in ("/index.html", "/empty.txt", BIG_FILE, "/absent", "/docs"):
            get = connection.request(b"GET", target)
            # HEAD, then GET on the same connection: had HEAD carried a body,
            # the GET's answer would not parse.
            connection.send(request_bytes(b"HEAD", target) + request_bytes(b"GET", target))
            head = connection.read_response(b"HEAD")
            again = connection.read_response(b"GET")
            assert head.head == get.head
            assert again.body == get.body
    assert files["/index.html"] == get_ok(port).body


@pytest.mark.parametrize("method", [b"POST", b"PUT", b"DELETE", b"OPTIONS", b"PATCH", b"TRACE", b"CONNECT"])
def test_other_methods_get_405_with_allow(served, method):
    port = served.port
    with RawConnection(port) as connection:
        response = connection.request(method, b"/index.html")
        assert response.status == 405
        assert response.status_line == b"HTTP/1.1 405 Method Not Allowed"
        assert response.header("allow") == "GET, HEAD"
        assert (response.header("content-length"), response.body) == ("0", b"")
        # The connection goes on.
        assert connection.request(b"GET", b"/index.html").status == 200


def test_a_request_body_is_dropped_and_the_connection_goes_on(served):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        # The server drops the body before it answers.
        connection.send(request_bytes(b"POST", b"/index.html", ["content-length: 11"]) + b"hello world")
        response = connection.read_response()
        assert (response.status, response.header("connection")) == (405, None)
        assert connection.request(b"GET", b"/index.html").body == files["/index.html"]


# ---- persistent connections ------------------------------------------------

@pytest.mark.parametrize("version, headers, connection_line, stays_open", [
    (b"HTTP/1.1", [], None, True),
    (b"HTTP/1.1", ["connection: close"], "close", False),
    (b"HTTP/1.0", [], "close", False),
    (b"HTTP/1.0", ["connection: keep-alive"], "keep-alive", True),
    # HTTP/1.0 stays open for an explicit keep-alive only.
    (b"HTTP/1.0", ["connection: foo"], "close", False),
    # A later HTTP/1.x is answered as HTTP/1.1.
    (b"HTTP/1.2", [], None, True),
])
def test_connections_behave_as_the_answer_announces(served, version, headers, connection_line, stays_open):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        response = connection.request(b"GET", b"/index.html", headers, version)
        assert response.status == 200
        assert response.header("connection") == connection_line
        if stays_open:
            assert connection.request(b"GET", b"/docs/", headers, version).body == files["/docs/index.html"]
        else:
            assert connection.closed_by_server()


def test_pipelined_requests_are_answered_in_order(served):
    port, files = served.port, served.files
    targets = [b"/index.html", b"/docs", b"/docs/", b"/absent", b"/style.css", b"/a b.html"]
    with RawConnection(port) as connection:
        connection.send(b"".join(request_bytes(b"GET", target) for target in targets)
                        + request_bytes(b"GET", b"/empty.txt", ["connection: close"]))
        answers = [connection.read_response() for _ in targets]
        assert [a.status for a in answers] == [200, 301, 200, 404, 200, 200]
        assert answers[2].body == files["/docs/index.html"]
        assert answers[5].body == files["/a b.html"]
        last = connection.read_response()
        assert (last.status, last.header("connection")) == (200, "close")
        assert connection.closed_by_server()


def test_curl_reuses_the_connection(served):
    port, files = served.port, served.files
    base = f"http://127.0.0.1:{port}"
    done = subprocess.run(["curl", "-sS", "-v", f"{base}/index.html", f"{base}/docs/"], capture_output=True,
                          timeout=IO_TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert b"Re-using existing connection" in done.stderr
    assert done.stdout == files["/index.html"] + files["/docs/index.html"]


def test_an_ambiguous_request_is_answered_then_closed(served):
    port = served.port
    with RawConnection(port) as connection:
        # A body announced on a GET: where the next request starts is unclear.
        connection.send(request_bytes(b"GET", b"/index.html", ["content-length: 5"]) + b"GET /")
        response = connection.read_response()
        assert (response.status, response.header("connection")) == (200, "close")
        assert connection.closed_by_server()


# ---- request framing: no request hides in another's body -------------------

HIDDEN = b"GET /app.js HTTP/1.1\r\nHost: smuggled-app\r\n\r\n"  # 44 bytes


def post(*lines):
    return b"POST / HTTP/1.1\r\nHost: a\r\n" + b"".join(lines)


def chunked(body):
    return post(b"Transfer-Encoding: chunked\r\n\r\n") + body


@pytest.mark.parametrize("data, status", [
    pytest.param(post(b"Content-Length : 44\r\n\r\n") + HIDDEN, 400, id="space before colon"),
    pytest.param(post(b"Content-Length\t: 44\r\n\r\n") + HIDDEN, 400, id="tab before colon"),
    pytest.param(post(b"Content-Length 44\r\n\r\n") + HIDDEN, 400, id="no colon"),
    pytest.param(post(b"Transfer-Encoding\x0b: chunked\r\nContent-Length: 44\r\n\r\n") + HIDDEN, 400,
                 id="vertical tab in a field name"),
    pytest.param(b"POST / HTTP/1.1\r\nContent-Length: 44\r\n\r\n" + HIDDEN, 400, id="no host"),
    pytest.param(post(b"X: a\nContent-Length: 44\r\n\r\n") + HIDDEN, 400, id="bare LF in the head"),
    pytest.param(post(b"X: a\rContent-Length: 44\r\n\r\n") + HIDDEN, 400, id="bare CR in the head"),
    pytest.param(post(b"Content-Length: 44\r\n\n") + HIDDEN, 400, id="bare LF ends the head"),
    pytest.param(post(b"Content-Length: +44\r\n\r\n") + HIDDEN, 400, id="length +44"),
    pytest.param(post(b"Content-Length: 4_4\r\n\r\n") + HIDDEN, 400, id="length 4_4"),
    pytest.param(post(b"Content-Length: -0\r\n\r\n") + HIDDEN, 400, id="length -0"),
    pytest.param(chunked(b"0x2e\r\n\r\n" + HIDDEN + b"\r\n0\r\n\r\n"), 405, id="size not hex"),
    pytest.param(chunked(b"\r\n\r\n" + HIDDEN), 405, id="empty size line"),
    pytest.param(chunked(b"0\n\r\n" + HIDDEN), 405, id="size line ended by bare LF"),
    pytest.param(chunked(b"0\r\nX: 1\n\n" + HIDDEN), 405, id="trailers ended by bare LFs"),
    pytest.param(post(b"Connection: keep-alive, close\r\n\r\n") + HIDDEN, 405, id="keep-alive, close"),
    pytest.param(b"POST / HTTP/1.0\r\nHost: a\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"0\r\n\r\n" + HIDDEN, 400, id="transfer-encoding in HTTP/1.0"),
])
def test_a_request_hidden_in_a_body_is_never_answered(served, data, status):
    server, port = served.server, served.port
    before = len(server.stderr_lines())
    with RawConnection(port) as connection:
        connection.send(data)
        response = connection.read_response()
        assert (response.status, response.header("connection"), response.body) == (status, "close", b"")
        # Nothing follows the answer: the hidden request is not read as one.
        assert connection.closed_by_server()
    # A refused head is logged before it is answered; nothing else is.
    logged = [b"err: HttpHeadersInvalid\n"] if status == 400 else []
    assert server.wait_for_stderr_lines(before + len(logged))[before:] == logged


@pytest.mark.parametrize("data", [
    pytest.param(post(b"Content-Length: 44\r\n\r\n") + HIDDEN, id="length"),
    pytest.param(chunked(b"2C\r\n" + HIDDEN + b"\r\n0\r\n\r\n"), id="uppercase hex size"),
])
def test_a_request_framed_as_a_body_is_dropped(served, data):
    port, files = served.port, served.files
    with RawConnection(port) as connection:
        connection.send(data + request_bytes(b"GET", b"/index.html"))
        first = connection.read_response()
        assert (first.status, first.header("connection")) == (405, None)
        # The next answer is for the next request, not for the body's bytes.
        assert connection.read_response().body == files["/index.html"]


# ---- field rules and request forms -----------------------------------------

@pytest.mark.parametrize("data, status_line, logged", [
    (b"GET /index.html HTTP/1.1\r\n\r\n", b"HTTP/1.1 400 Bad Request", b"HttpHeadersInvalid"),
    (b"GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", b"HTTP/1.1 400 Bad Request",
     b"HttpHeadersInvalid"),
    (request_bytes(b"GET", b"/index.html", ["X-Invalid[]: y"]), b"HTTP/1.1 400 Bad Request", b"HttpHeadersInvalid"),
    (request_bytes(b"GET", b"/index.html", [b"X: a\x01b"]), b"HTTP/1.1 400 Bad Request", b"HttpHeadersInvalid"),
    (request_bytes(b"GET", b"/index.html", [b"X: a\x00b"]), b"HTTP/1.1 400 Bad Request", b"HttpHeadersInvalid"),
    (request_bytes(b"GET", b"/index.html", version=b"HTTP/3.0"), b"HTTP/1.1 505 HTTP Version Not Supported",
     b"VersionNotSupported"),
    (request_bytes(b"BREW", b"/index.html"), b"HTTP/1.1 501 Not Implemented", b"UnknownHttpMethod"),
])
def test_a_head_breaking_the_field_rules_is_refused_and_closed(served, data, status_line, logged):
    server, port = served.server, served.port
    before = len(server.stderr_lines())
    answered_then_closed(port, data, status_line)
    assert server.wait_for_stderr_lines(before + 1)[before:] == [b"err: " + logged + b"\n"]


def test_an_http10_request_needs_no_host(served):
    with RawConnection(served.port) as connection:
        connection.send(b"GET /style.css HTTP/1.0\r\n\r\n")
        response = connection.read_response()
        assert (response.status, response.body) == (200, served.files["/style.css"])
        assert connection.closed_by_server()


def test_one_empty_line_before_a_request_line_is_ignored(served):
    files = served.files
    with RawConnection(served.port) as connection:
        connection.send(b"\r\n" + request_bytes(b"GET", b"/style.css"))
        assert connection.read_response().body == files["/style.css"]
        # After a body too, where some clients add one.
        connection.send(request_bytes(b"POST", b"/", ["content-length: 2"]) + b"hi\r\n"
                        + request_bytes(b"GET", b"/index.html"))
        assert connection.read_response().status == 405
        assert connection.read_response().body == files["/index.html"]


# ---- clients that cannot stop the server -----------------------------------

def connect_and_close(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    sock.shutdown(socket.SHUT_WR)
    # Once the server has closed its side, it is done with the connection.
    assert sock.recv(1) == b""
    sock.close()


def answered_then_closed(port, data, status_line):
    with RawConnection(port) as connection:
        connection.send(data)
        response = connection.read_response()
        assert response.status_line == status_line
        assert (response.header("connection"), response.header("content-length"), response.body) == (
            "close", "0", b"")
        assert connection.closed_by_server()


def send_garbage(port):
    answered_then_closed(port, b"\x16\x03\x01\x02\x00 not http\r\n\r\n", b"HTTP/1.1 400 Bad Request")


def head_of_size(target, size):
    """A head of exactly `size` bytes: request line, one filler line, empty line."""
    start = b"GET " + target + b" HTTP/1.1\r\nhost: x\r\nx-filler: "
    return start + b"f" * (size - len(start) - 4) + b"\r\n\r\n"


def send_oversized_head(port):
    answered_then_closed(port, head_of_size(b"/", 32 * 1024 + 1), b"HTTP/1.1 431 Request Header Fields Too Large")


def send_unknown_expectation(port):
    data = request_bytes(b"POST", b"/", ["content-length: 3", "expect: something-else"]) + b"abc"
    answered_then_closed(port, data, b"HTTP/1.1 417 Expectation Failed")


def send_part_of_a_head_and_close(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    sock.sendall(b"GET /index.html HT")
    sock.shutdown(socket.SHUT_WR)
    assert sock.recv(1) == b""
    sock.close()


def reset_in_the_middle_of_an_answer(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    sock.sendall(request_bytes(b"GET", BIG_FILE.encode()))
    received = 0
    while received < 256 * 1024:
        chunk = sock.recv(65536)
        assert chunk
        received += len(chunk)
    # Linger on, timeout 0: close sends a reset instead of a FIN.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


@pytest.mark.parametrize("action, logged", [
    (connect_and_close, []),
    (send_garbage, [b"err: HttpHeadersInvalid\n"]),
    (send_oversized_head, [b"err: HttpHeadersOversize\n"]),
    (send_unknown_expectation, [b"err: HttpExpectationFailed\n"]),
    (send_part_of_a_head_and_close, [b"err: HttpRequestTruncated\n"]),
    (reset_in_the_middle_of_an_answer, [b"err: WriteFailed\n"]),
])
def test_a_failing_client_ends_only_its_connection(served, action, logged):
    server, port, files = served.server, served.port, served.files
    before = len(server.stderr_lines())
    action(port)
    # A marker with a known line: every line of the action comes before it
    # or with it, since the marker is sent once the action is over.
    send_garbage(port)
    expected = sorted(logged + [b"err: HttpHeadersInvalid\n"])
    lines = server.wait_for_stderr_lines(before + len(expected))
    assert sorted(lines[before:]) == expected
    assert server.running()
    assert get_ok(port).body == files["/index.html"]


def test_long_heads_up_to_32_kib_are_served(served):
    """A browser's long address, a host's many cookies and a redirect
    repeating a long target are answered on one connection; the next short
    request follows them."""
    port, files = served.port, served.files
    long_query = "q" * 3600
    with RawConnection(port) as connection:
        response = connection.request(b"GET", "/style.css?" + long_query)
        assert (response.status, response.body) == (200, files["/style.css"])
        response = connection.request(b"GET", b"/index.html", ["cookie: session=" + "c" * 20 * 1024])
        assert (response.status, response.body) == (200, files["/index.html"])
        response = connection.request(b"GET", "/docs?" + long_query)
        assert (response.status, response.header("location")) == (301, "/docs/?" + long_query)
        connection.send(head_of_size(b"/docs/", 32 * 1024))
        response = connection.read_response()
        assert (response.status, response.body) == (200, files["/docs/index.html"])
        response = connection.request(b"GET", b"/empty.txt")
        assert (response.status, response.body) == (200, b"")


def test_clients_that_hold_connections_do_not_shut_others_out(served):
    """More clients sending bodies that never end than a thread per
    connection could ever serve; the others are still answered."""
    server, port, files = served.server, served.port, served.files
    before = len(server.stderr_lines())
    held = []
    try:
        for _ in range(100):
            sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
            held.append(sock)
            sock.sendall(request_bytes(b"POST", b"/", ["content-length: 1000000"]) + b"x")
        for _ in range(3):
            assert get_ok(port).body == files["/index.html"]
        for sock in held:
            sock.setblocking(False)
            with pytest.raises(BlockingIOError):
                sock.recv(1)  # still waiting for the body: no answer yet
            sock.setblocking(True)
    finally:
        for sock in held:
            # A body cut short by the end of the stream is answered, and the
            # connection ends without a line.
            sock.shutdown(socket.SHUT_WR)
            while sock.recv(65536):
                pass
            sock.close()
    send_garbage(port)
    lines = server.wait_for_stderr_lines(before + 1)
    assert lines[before:] == [b"err: HttpHeadersInvalid\n"]


def test_idle_connections_do_not_delay_other_clients(served):
    port, files = served.port, served.files
    idle = [socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) for _ in range(8)]
    try:
        for _ in range(3):
            assert get_ok(port).body == files["/index.html"]
        # The idle connections are still open: the answers did not wait for
        # them to be given up.
        for sock in idle:
            sock.setblocking(False)
            with pytest.raises(BlockingIOError):
                sock.recv(1)
    finally:
        for sock in idle:
            sock.close()


def test_an_idle_connection_is_closed_without_a_log_line(served):
    server, port = served.server, served.port
    before = len(server.stderr_lines())
    sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    # The server gives up on a connection that asks nothing (after its head
    # deadline) and closes it.
    assert sock.recv(1) == b""
    sock.close()
    send_garbage(port)
    lines = server.wait_for_stderr_lines(before + 1)
    assert lines[before:] == [b"err: HttpHeadersInvalid\n"]


# ---- start-up --------------------------------------------------------------

def test_a_port_in_use_is_refused_without_an_address_line(served, tmp_path):
    server_exe = served.exe
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        process = ServerProcess(server_exe, "--host", "127.0.0.1", "--port", str(port), cwd=str(tmp_path))
        try:
            status = process.wait()
            out = process.process.stdout.read()
        finally:
            process.stop()
    # The server takes its port for exclusive use: a port another socket
    # holds is refused as in use, and no line names an address that does not
    # answer.
    assert (status, out, process.stderr()) == (1, b"", b"error: AddressInUse\n")


def test_ipv6_loopback_is_announced_in_brackets_and_served(served, tmp_path):
    server_exe = served.exe
    port = free_loopback_port()
    process = ServerProcess(server_exe, "--host", "::1", "--port", str(port), cwd=str(tmp_path))
    try:
        assert process.first_stdout_line() == f"http://[::1]:{port}\n".encode()
        sock = None
        for _ in range(600):
            try:
                sock = socket.create_connection(("::1", port), timeout=IO_TIMEOUT)
                break
            except OSError:
                assert process.running(), process.stderr()
                time.sleep(0.1)
        assert sock is not None
        with sock:
            sock.sendall(request_bytes(b"GET", b"/docs/", ["connection: close"]))
            data = b""
            while chunk := sock.recv(65536):
                data += chunk
        assert data.startswith(b"HTTP/1.1 200 OK\r\n")
        assert data.endswith(served.files["/docs/index.html"])
    finally:
        process.stop()


# ---- missing pages and the app fallback ------------------------------------

APP_FILES = {
    "/index.html": b"<!doctype html><div id=app></div><script src=/app.js></script>\n",
    "/app.js": b"document.getElementById('app').textContent = location.pathname;\n",
    "/404.html": b"<!doctype html><h1>Nothing here</h1>\n",
    "/docs/index.html": b"<p>docs</p>\n",
}


@pytest.fixture(scope="module", params=["plain", "spa"])
def app_served(request, tmp_path_factory):
    work = tmp_path_factory.mktemp("app")
    site = work / "site"
    make_tree(str(site), {key[1:]: content for key, content in APP_FILES.items()})
    exe = pack(str(site), str(work), *(["--spa"] if request.param == "spa" else []))
    port = free_loopback_port()
    server = start_server(exe, port)
    try:
        yield request.param == "spa", port, exe
    finally:
        server.stop()


@pytest.mark.parametrize("target, found, route", [
    (b"/app.js", "/app.js", False),
    (b"/docs/", "/docs/index.html", False),
    (b"/about", None, True),
    (b"/users/7?tab=1", None, True),
    (b"/users/7/", None, True),
    (b"/missing.js", None, False),
    (b"/img/logo.png", None, False),
])
def test_misses_get_the_missing_page_or_with_spa_the_app(app_served, target, found, route):
    spa, port, _ = app_served
    with RawConnection(port) as connection:
        for method in (b"GET", b"HEAD"):
            response = connection.request(method, target)
            if found is not None:
                expected = (200, APP_FILES[found])
            elif spa and route:
                expected = (200, APP_FILES["/index.html"])
            else:
                expected = (404, APP_FILES["/404.html"])
            # HEAD mirrors GET: the same length, no body.
            assert response.status == expected[0], method
            assert response.header("content-length") == str(len(expected[1]))
            assert response.body == (expected[1] if method == b"GET" else b"")
            if expected[1] in (APP_FILES["/404.html"], APP_FILES["/index.html"]):
                assert response.header("content-type") == "text/html; charset=utf-8"


def test_the_app_fallback_changes_one_record_byte_only(app_served, tmp_path):
    spa, _, exe = app_served
    # The same tree packed once more with the other choice.
    site = tmp_path / "site"
    make_tree(str(site), {key[1:]: content for key, content in APP_FILES.items()})
    work = tmp_path / "work"
    work.mkdir()
    other = read_bytes(pack(str(site), str(work), *([] if spa else ["--spa"])))
    mine = read_bytes(exe)
    assert len(mine) == len(other)
    differing = [i for i in range(len(mine)) if mine[i] != other[i]]
    assert len(differing) == 1
    at = differing[0]
    # The byte after the populated flag: 1 with --spa, 0 without.
    assert (mine[at], other[at]) == ((1, 0) if spa else (0, 1))
    assert mine[at - 1] == other[at - 1] == 1


# ---- validators --------------------------------------------------------------

def expected_tag(data):
    """The strong tag of these bytes, the same in every product and pack."""
    return '"' + base64.urlsafe_b64encode(hashlib.sha256(data).digest()[:16]).decode().rstrip("=") + '"'


@pytest.mark.parametrize("target, key", [
    (b"/index.html", "/index.html"), (b"/docs/", "/docs/index.html"), (b"/empty.txt", "/empty.txt"),
    (BIG_FILE.encode(), BIG_FILE),
])
def test_answers_carry_the_strong_tag_of_the_bytes(served, target, key):
    port, files = served.port, served.files
    tag = expected_tag(files[key])
    with RawConnection(port) as connection:
        assert connection.request(b"GET", target).header("etag") == tag
        assert connection.request(b"HEAD", target).header("etag") == tag
        assert connection.request(b"GET", target, ["range: bytes=0-0"]).header("etag") == (
            tag if files[key] else None)  # an empty file has no byte: 416, no tag
        # A copy that is current: 304 with the tag, no length, no body.
        for condition in (tag, "W/" + tag, f'"other", {tag}', "*"):
            for method in (b"GET", b"HEAD"):
                connection.send(request_bytes(method, target, [f"if-none-match: {condition}"]))
                response = connection.read_response(b"HEAD")
                assert response.status_line == b"HTTP/1.1 304 Not Modified", condition
                assert response.header("etag") == tag
                assert response.header("content-length") is None
        # Another tag: the whole file; the connection went on through all.
        response = connection.request(b"GET", target, ['if-none-match: "other"'])
        assert (response.status, response.body) == (200, files[key])


def test_if_range_lets_a_range_through_for_the_current_tag_only(served):
    port, files = served.port, served.files
    data = files[BIG_FILE]
    tag = expected_tag(data)
    with RawConnection(port) as connection:
        current = connection.request(b"GET", BIG_FILE.encode(), ["range: bytes=10-19", f"if-range: {tag}"])
        assert (current.status, current.body) == (206, data[10:20])
        for other in ('"other"', "W/" + tag, "Wed, 21 Oct 2015 07:28:00 GMT"):
            response = connection.request(b"GET", BIG_FILE.encode(), ["range: bytes=10-19", f"if-range: {other}"])
            assert (response.status, len(response.body)) == (200, len(data)), other


# ---- precompressed variants --------------------------------------------------

SCRIPT = b"".join(b"console.log('line %d of a script that compresses well');\n" % i for i in range(2000))
VARIANT_FILES = {
    "/app.js": SCRIPT,
    "/app.js.gz": gzip.compress(SCRIPT, 9),
    # The server never decodes a variant: any bytes stand for one here.
    "/app.js.br": b"pretend brotli " * 100,
    "/style.css": b"p { color: red; }\n" * 10,
}


@pytest.fixture(scope="module")
def variant_served(tmp_path_factory):
    work = tmp_path_factory.mktemp("variants")
    site = work / "site"
    make_tree(str(site), {key[1:]: content for key, content in VARIANT_FILES.items()})
    exe = pack(str(site), str(work))
    port = free_loopback_port()
    server = start_server(exe, port)
    try:
        yield port
    finally:
        server.stop()


@pytest.mark.parametrize("accept, sent, coding", [
    (None, "/app.js", None),
    ("gzip, deflate, br, zstd", "/app.js.br", "br"),
    ("gzip, deflate", "/app.js.gz", "gzip"),
    ("br;q=0, gzip;q=0.5", "/app.js.gz", "gzip"),
    ("identity", "/app.js", None),
    ("*;q=0, identity", "/app.js", None),
    ("", "/app.js", None),
])
def test_the_smallest_admitted_variant_is_sent(variant_served, accept, sent, coding):
    headers = [] if accept is None else [f"accept-encoding: {accept}"]
    with RawConnection(variant_served) as connection:
        for method in (b"GET", b"HEAD"):
            response = connection.request(method, b"/app.js", headers)
            assert response.status == 200
            assert response.header("content-encoding") == coding
            assert response.header("content-type") == "text/javascript; charset=utf-8"
            assert response.header("vary") == "accept-encoding"
            assert response.header("etag") == expected_tag(VARIANT_FILES[sent])
            assert response.header("content-length") == str(len(VARIANT_FILES[sent]))
            if method == b"GET":
                assert response.body == VARIANT_FILES[sent]
        if coding == "gzip":
            assert gzip.decompress(connection.request(b"GET", b"/app.js", headers).body) == SCRIPT
        # A range is a slice of what is sent; a current copy of it gets 304.
        part = connection.request(b"GET", b"/app.js", headers + ["range: bytes=5-14"])
        assert (part.status, part.body, part.header("content-encoding")) == (206, VARIANT_FILES[sent][5:15], coding)
        assert part.header("content-range") == f"bytes 5-14/{len(VARIANT_FILES[sent])}"
        tag = expected_tag(VARIANT_FILES[sent])
        same = connection.request(b"GET", b"/app.js", headers + [f"if-none-match: {tag}"], )
        assert (same.status, same.header("vary"), same.header("etag")) == (304, "accept-encoding", tag)


def test_variants_paths_and_files_without_variants_are_plain(variant_served):
    with RawConnection(variant_served) as connection:
        for target in ("/app.js.gz", "/app.js.br", "/style.css"):
            response = connection.request(b"GET", target.encode(), ["accept-encoding: gzip, br"])
            assert (response.status, response.body) == (200, VARIANT_FILES[target])
            assert response.header("content-encoding") is None
            assert response.header("vary") is None
        # Typed by their own names, not as the file they compress.
        assert connection.request(b"GET", b"/app.js.gz").header("content-type") != "text/javascript; charset=utf-8"
