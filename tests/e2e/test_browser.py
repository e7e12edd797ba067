"""A real browser loads the example site from the generated server (under
Wine for the Windows build): the page shows what its module scripts and its
stylesheet produce, with its images loaded, a byte range fetched, and the
documentation directory's relative link resolved inside it."""

import os
import re
import shutil
import subprocess
import tempfile

import pytest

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
