"""A real browser loads the example site from the generated server (under
Wine for the Windows build): the page shows what its module scripts and its
stylesheet produce, with its images loaded, a byte range fetched, and the
documentation directory's relative link resolved inside it."""

import base64
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading

import pytest

from conftest import make_tree
from serving_support import free_loopback_port, pack, serving_available, start_server

CHROMIUM = "/usr/bin/chromium"

pytestmark = [
    pytest.mark.skipif(not serving_available(), reason="the Windows build's generated executables need Wine"),
    pytest.mark.skipif(not os.path.exists(CHROMIUM), reason=f"no browser at {CHROMIUM} (apt-get install chromium)"),
]


def dump_dom(url):
    profile = tempfile.mkdtemp(prefix="sitepack-browser-")
    try:
        done = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", "--virtual-time-budget=10000", "--dump-dom", url],
            capture_output=True, timeout=180)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.decode()


def text_of(dom, element_id):
    match = re.search(rf'id="{element_id}"[^>]*>([^<]*)<', dom)
    assert match, (element_id, dom)
    return match.group(1)


def test_the_example_site_works_in_a_browser(tmp_path):
    site = os.path.join(os.environ["SITEPACK_SOURCE_DIR"], "examples", "site")
    exe = pack(site, str(tmp_path))
    port = free_loopback_port()
    server = start_server(exe, port)
    try:
        dom = dump_dom(f"http://127.0.0.1:{port}/?from=browser-test")
        # The directory as the start page links it, without its slash.
        docs = dump_dom(f"http://127.0.0.1:{port}/docs")
    finally:
        server.stop()
    # The module script and the module it imports ran.
    assert text_of(dom, "status") == "Served by sitepack: the module script ran."
    # The SVG loaded and was decoded at its own size; the stylesheet, asked
    # for with a query, applied.
    assert text_of(dom, "logo-width") == "120"
    assert text_of(dom, "banner-color") == "rgb(0, 102, 153)"
    # An image whose name holds a space, asked for as %20.
    assert text_of(dom, "badge-width") == "88"
    # A range of a file whose percent-encoded name is not ASCII: 206 with
    # exactly bytes 3 to 7 of "Un café, ...".
    size = os.path.getsize(os.path.join(site, "caf\u00e9.txt"))
    assert text_of(dom, "range-answer") == f"206 bytes 3-7/{size} caf\u00e9"
    assert 'data-ready="yes"' in dom
    # The directory's index is served at its slash form, so its relative link
    # resolves inside the directory, and answers.
    assert "This page is the index of the docs directory" in docs
    assert text_of(docs, "page-path") == "/docs/"
    assert text_of(docs, "guide-path") == "/docs/guide.html"
    assert text_of(docs, "guide-status") == "200"
    assert 'data-ready="yes"' in docs
    # Sockets a browser opens and never uses end silently.
    assert server.stderr() == b""


# ---- revalidation, app routes and compressed scripts -------------------------

class RecordingProxy:
    """Forwards a loopback port to the server's port and keeps every byte that
    passes either way, so that what the browser asked and what it was answered
    can be read on the server's side of the wire."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.requests = bytearray()
        self.answers = bytearray()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                browser, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            threading.Thread(target=self._pump, args=(browser, server, self.requests), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, browser, self.answers), daemon=True).start()

    def _pump(self, source, sink, record):
        try:
            while data := source.recv(65536):
                with self.lock:
                    record.extend(data)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def statuses(self):
        with self.lock:
            return [int(code) for code in re.findall(rb"HTTP/1\.1 (\d{3}) ", bytes(self.answers))]

    def answer_heads(self):
        with self.lock:
            return re.findall(rb"HTTP/1\.1 \d{3} [^\r]*\r\n(?:[^\r]+\r\n)*\r\n", bytes(self.answers))

    def close(self):
        self.listener.close()


def serve_through_proxy(tmp_path, files, *pack_options):
    site = tmp_path / "site"
    make_tree(str(site), files)
    work = tmp_path / "work"
    work.mkdir()
    exe = pack(str(site), str(work), *pack_options)
    port = free_loopback_port()
    return start_server(exe, port), RecordingProxy(port)


def test_a_reload_revalidates_and_gets_304s(tmp_path):
    files = {
        "index.html": b"<!doctype html><link rel=stylesheet href=style.css>"
                      b"<p id=visits>0</p><script src=app.js></script>\n",
        # The page reloads itself once; the second visit shows 2.
        "app.js": b"const n = Number(sessionStorage.getItem('visits') || 0) + 1;\n"
                  b"sessionStorage.setItem('visits', String(n));\n"
                  b"document.getElementById('visits').textContent = String(n);\n"
                  b"if (n < 2) setTimeout(() => location.reload(), 100);\n",
        "style.css": b"p { color: rgb(1, 2, 3); }\n",
    }
    server, proxy = serve_through_proxy(tmp_path, files)
    try:
        dom = dump_dom(f"http://127.0.0.1:{proxy.port}/")
    finally:
        proxy.close()
        server.stop()
    assert text_of(dom, "visits") == "2"
    requests = bytes(proxy.requests)
    # The reload asked for the page and both files with the tags it was given,
    # and each was answered 304 without its bytes.
    for name in ("index.html", "app.js", "style.css"):
        assert requests.count(f'If-None-Match: {expected_tag(files[name])}'.encode()) >= 1, name
    statuses = proxy.statuses()
    assert statuses.count(304) >= 3, statuses
    assert statuses.count(200) == 3, statuses


APP = {
    "index.html": b"<!doctype html><div id=view>loading</div><script src=/app.js></script>\n",
    "app.js": b"const views = {'/': 'Home', '/about': 'About us', '/users/7': 'User 7'};\n"
              b"document.getElementById('view').textContent = views[location.pathname] || 'No such route';\n",
}


def test_an_app_packed_with_spa_renders_its_route_on_a_deep_link(tmp_path):
    server, proxy = serve_through_proxy(tmp_path, APP, "--spa")
    try:
        about = dump_dom(f"http://127.0.0.1:{proxy.port}/about")
        user = dump_dom(f"http://127.0.0.1:{proxy.port}/users/7")
    finally:
        proxy.close()
        server.stop()
    assert text_of(about, "view") == "About us"
    assert text_of(user, "view") == "User 7"


def test_a_script_sent_as_br_runs(tmp_path):
    script = b"".join(b"document.getElementById('out').dataset.n%d = '%d';\n" % (i, i) for i in range(300))
    script += b"document.getElementById('out').textContent = 'the compressed script ran';\n"
    site_files = {"index.html": b"<!doctype html><p id=out>not run</p><script src=app.js></script>\n",
                  "app.js": script}
    # The variant as a build would make it, beside the script.
    make_tree(str(tmp_path / "site"), site_files)
    subprocess.run(["brotli", "-q", "11", "-k", str(tmp_path / "site" / "app.js")], check=True, timeout=60)
    server, proxy = serve_through_proxy(tmp_path, site_files)
    try:
        dom = dump_dom(f"http://127.0.0.1:{proxy.port}/")
    finally:
        proxy.close()
        server.stop()
    assert text_of(dom, "out") == "the compressed script ran"
    brotli_size = os.path.getsize(tmp_path / "site" / "app.js.br")
    script_heads = [head for head in proxy.answer_heads() if b"text/javascript" in head]
    assert script_heads, proxy.answer_heads()
    for head in script_heads:
        assert b"\r\ncontent-encoding: br\r\n" in head
        assert f"\r\ncontent-length: {brotli_size}\r\n".encode() in head
        assert b"\r\nvary: accept-encoding\r\n" in head


def expected_tag(data):
    return '"' + base64.urlsafe_b64encode(hashlib.sha256(data).digest()[:16]).decode().rstrip("=") + '"'
