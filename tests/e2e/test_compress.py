"""--compress end to end on both products: compressible files of at least
1 KiB get gzip (and, natively, brotli) forms that the pod serves as ordinary
files, and in answer to a request that asks for compression, and that decode
to the file itself; small, incompressible and other files get none; a form the
tree already holds is kept as it is; the summary line counts the forms."""

import gzip
import os
import pty
import random
import subprocess

import pytest

from conftest import is_windows_target, make_tree, native_only_because
from serving_support import RawConnection, free_loopback_port, pack, serving_available, start_server
from test_packing import bundle_of

TEXT = b"".join(b"<p>paragraph %d of a page worth compressing</p>\n" % (i % 37) for i in range(400))
SCRIPT = b"function add(a, b) { return a + b; }\n" * 200
NOISE = random.Random(21).randbytes(8000)
TREE = {
    "index.html": TEXT,
    "js/app.js": SCRIPT,
    "js/app.js.br": b"the tree's own brotli form",
    "data/noise.json": NOISE,
    "small.css": b"body { color: red }\n" * 10,
    "photo.png": TEXT,
}


def brotli_decode(data):
    return subprocess.run(["brotli", "-d", "-c"], input=data, capture_output=True, check=True).stdout


def expected_variants():
    """The stored forms: gzip everywhere, brotli in the native product only."""
    suffixes = [".gz"] if is_windows_target() else [".gz", ".br"]
    keys = {f"/{name}{suffix}" for name in ("index.html", "js/app.js") for suffix in suffixes}
    keys.discard("/js/app.js.br")  # the tree's own is kept
    return keys


@pytest.fixture
def packed_pod(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), TREE)
    return pack(site, work_dir, "--compress")


def test_only_compressible_files_that_gain_get_variants_and_each_decodes(packed_pod):
    with open(packed_pod, "rb") as pod:
        files, _, _ = bundle_of(pod.read())
    variants = set(files) - {"/" + name for name in TREE}
    assert variants == expected_variants()
    for key in variants:
        original = TREE[key[1:-3]]
        stored = files[key]
        assert len(stored) * 10 <= len(original) * 9
        decoded = gzip.decompress(stored) if key.endswith(".gz") else brotli_decode(stored)
        assert decoded == original, key
    assert files["/js/app.js.br"] == TREE["js/app.js.br"]
    for name, contents in TREE.items():
        assert files["/" + name] == contents, name


def test_without_the_option_no_variant_is_stored(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), TREE)
    with open(pack(site, work_dir), "rb") as pod:
        files, _, _ = bundle_of(pod.read())
    assert set(files) == {"/" + name for name in TREE}


@pytest.mark.skipif(not serving_available(), reason="generated executables cannot run here")
def test_the_pod_serves_each_variant_decoding_to_the_original(packed_pod):
    port = free_loopback_port()
    server = start_server(packed_pod, port)
    try:
        with RawConnection(port) as connection:
            for key in sorted(expected_variants()):
                response = connection.request(b"GET", key.encode())
                assert response.status == 200, key
                original = TREE[key[1:-3]]
                decoded = gzip.decompress(response.body) if key.endswith(".gz") else brotli_decode(response.body)
                assert decoded == original, key
    finally:
        server.stop()


@pytest.mark.skipif(not serving_available(), reason="generated executables cannot run here")
@pytest.mark.parametrize("accepted", [b"gzip, deflate, br", b"gzip"])
def test_a_browser_asking_for_compression_gets_a_stored_form(packed_pod, accepted):
    """The brotli form where it is stored and asked for, else the gzip form."""
    port = free_loopback_port()
    server = start_server(packed_pod, port)
    try:
        with RawConnection(port) as connection:
            response = connection.request(b"GET", b"/index.html", headers=[b"Accept-Encoding: " + accepted])
            assert response.status == 200
            encoding = response.header("content-encoding")
            assert encoding == ("br" if b"br" in accepted and "/index.html.br" in expected_variants() else "gzip")
            decoded = gzip.decompress(response.body) if encoding == "gzip" else brotli_decode(response.body)
            assert decoded == TREE["index.html"]
    finally:
        server.stop()


@native_only_because("a pseudo-terminal stands for the user's terminal here; Wine's console is not one")
def test_the_summary_line_counts_the_stored_forms_apart_from_the_files(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), TREE)
    controller, terminal = pty.openpty()
    try:
        done = subprocess.run([os.environ["SITEPACK_EXE"], site, "--compress"], cwd=work_dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=terminal, timeout=120)
        os.close(terminal)
        seen = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    finally:
        os.close(controller)
    size = os.path.getsize(os.path.join(work_dir, "sitepod"))
    assert (done.returncode, done.stdout) == (0, b"")
    summary = (f"packed {len(TREE)} files, 1 alias, {sum(map(len, TREE.values()))} bytes, "
               f"{len(expected_variants())} variants; left out 0 dot-entries, 0 pods; wrote sitepod, {size} bytes\n")
    assert seen.replace(b"\r\n", b"\n").endswith(summary.encode())
