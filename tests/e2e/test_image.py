"""Packing with --image FILE.tar: besides the pod, an OCI image layout archive
whose one layer holds the Linux pod at /sitepod and nothing else, run as a
non-root user with the listen port exposed. The archive is reproducible:
the same tree and options give the same bytes. Checked with an independent
tar and JSON reader, with skopeo (inspect, copy into a local directory) and
umoci (unpack --rootless), and by running the unpacked /sitepod.

A Windows runtime (the Windows packer's own file) cannot go into the image
and is refused; the Windows packer given the native packer as runtime writes
the same image as the native packer does."""

import hashlib
import io
import json
import os
import shutil
import subprocess
import tarfile

import pytest

from conftest import (free_loopback_port, is_windows_target, make_tree, output_name, packer_path, read_bytes,
                      read_first_line, run_packer, run_program)
from serving_support import RawConnection, ServerProcess

SITE = {
    "index.html": b"<h1>in a container</h1>\n",
    "css/site.css": b"body { margin: 0 }\n",
    "big.bin": bytes(range(256)) * 1000,
}
NATIVE_PACKER = os.environ.get("SITEPACK_NATIVE_EXE", "")
USER = "65534:65534"

native_only = pytest.mark.skipif(is_windows_target(), reason="the image's pod and the image tools run natively")


@pytest.fixture
def site(tmp_path):
    return make_tree(str(tmp_path / "site"), SITE)


def linux_packer_arguments():
    """The packer that writes a Linux pod, and the arguments it needs: the
    native packer itself, or the Windows packer given the native one."""
    if is_windows_target():
        return packer_path(), ["--runtime", NATIVE_PACKER]
    return packer_path(), []


def pack_image(site, work, *options):
    packer, runtime = linux_packer_arguments()
    os.makedirs(work, exist_ok=True)
    done = run_program(packer, site, "--image", "site.tar", *runtime, *options, cwd=str(work))
    assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    assert sorted(os.listdir(work)) == ["site.tar", "sitepod"]
    return os.path.join(work, "site.tar")


def sha256_text(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


class Layout:
    """The archive read with Python's own tar and JSON readers."""

    def __init__(self, archive_path):
        with tarfile.open(archive_path) as archive:
            self.members = archive.getmembers()
            self.files = {m.name: archive.extractfile(m).read() for m in self.members if m.isfile()}
        self.index = json.loads(self.files["index.json"])
        (manifest_entry,) = self.index["manifests"]
        self.manifest_entry = manifest_entry
        self.manifest = json.loads(self.blob(manifest_entry))
        self.config = json.loads(self.blob(self.manifest["config"]))
        (layer_entry,) = self.manifest["layers"]
        self.layer_entry = layer_entry
        self.layer = self.blob(layer_entry)

    def blob(self, descriptor):
        algorithm, digest = descriptor["digest"].split(":")
        data = self.files[f"blobs/{algorithm}/{digest}"]
        assert (len(data), sha256_text(data)) == (descriptor["size"], descriptor["digest"])
        return data


pod_image = pytest.mark.skipif(is_windows_target() and not os.path.isfile(NATIVE_PACKER),
                               reason="the Windows packer needs the native build beside it for a Linux pod "
                                      "(bash scripts/build.sh)")


@pod_image
def test_the_image_holds_the_pod_alone_run_by_no_one_on_its_port(site, tmp_path):
    work = tmp_path / "work"
    layout = Layout(pack_image(site, work, "--port", "8123"))

    assert json.loads(layout.files["oci-layout"]) == {"imageLayoutVersion": "1.0.0"}
    assert layout.index["mediaType"] == "application/vnd.oci.image.index.v1+json"
    assert layout.manifest_entry["annotations"] == {"org.opencontainers.image.ref.name": "sitepod:latest"}
    assert layout.layer_entry["mediaType"] == "application/vnd.oci.image.layer.v1.tar"
    assert layout.config["architecture"] == "amd64" and layout.config["os"] == "linux"
    assert layout.config["config"] == {"User": USER, "ExposedPorts": {"8123/tcp": {}}, "Entrypoint": ["/sitepod"]}
    assert layout.config["rootfs"] == {"type": "layers", "diff_ids": [layout.layer_entry["digest"]]}
    assert "created" not in layout.config
    # The older archive manifest names the same blobs.
    assert json.loads(layout.files["manifest.json"]) == [{
        "Config": "blobs/sha256/" + layout.manifest["config"]["digest"].split(":")[1],
        "RepoTags": ["sitepod:latest"],
        "Layers": ["blobs/sha256/" + layout.layer_entry["digest"].split(":")[1]],
    }]

    # One layer, one file: the pod just written, executable by everyone.
    with tarfile.open(fileobj=io.BytesIO(layout.layer)) as layer:
        (pod,) = layer.getmembers()
        assert (pod.name, pod.isfile(), pod.mode) == ("sitepod", True, 0o755)
        assert layer.extractfile(pod).read() == read_bytes(work / "sitepod")

    # Nothing from the clock or the packing user: fixed owners, modes, times.
    for member in layout.members:
        assert (member.uid, member.gid, member.uname, member.gname, member.mtime) == (0, 0, "", "", 0), member.name
        assert member.mode == (0o755 if member.isdir() else 0o644), member.name
    assert [m.name for m in layout.members][:5] == ["oci-layout", "index.json", "manifest.json", "blobs",
                                                   "blobs/sha256"]


@pod_image
def test_the_same_tree_gives_the_same_image(site, tmp_path):
    first = read_bytes(pack_image(site, tmp_path / "first", "--port", "8123"))
    # Later times on the files and another directory change nothing.
    for name in os.listdir(site):
        path = os.path.join(site, name)
        os.utime(path, (1_000_000_000, 1_000_000_000))
    second = read_bytes(pack_image(site, tmp_path / "second", "--port", "8123"))
    assert first == second
    # Another port is another image.
    third = read_bytes(pack_image(site, tmp_path / "third", "--port", "8124"))
    assert third != first


@pytest.mark.skipif(not (is_windows_target() and os.path.isfile(NATIVE_PACKER)),
                    reason="compares the Windows packer's image with the native one's")
def test_the_windows_packer_writes_the_native_packers_image(site, tmp_path):
    windows = read_bytes(pack_image(site, tmp_path / "windows", "--port", "8123"))
    native = tmp_path / "native"
    native.mkdir()
    done = run_program(NATIVE_PACKER, site, "--image", "site.tar", "--port", "8123", cwd=str(native))
    assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    assert read_bytes(native / "site.tar") == windows


@pytest.mark.skipif(not is_windows_target(), reason="the Windows packer's own file is a Windows runtime")
def test_a_windows_runtime_is_refused_for_an_image(site, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    done = run_packer(site, "--image", "site.tar", cwd=str(work))
    assert (done.status, done.stdout, done.stderr) == (1, b"", b"error: ImageNeedsLinuxRuntime\n")
    assert os.listdir(work) == []


def tool(name):
    path = shutil.which(name)
    assert path, f"{name} is missing: bash scripts/install-deps.sh installs it"
    return path


def run_tool(*command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


@native_only
def test_skopeo_reads_and_copies_the_image(site, tmp_path):
    archive = pack_image(site, tmp_path / "work", "--port", "8123")
    layout = Layout(archive)
    inspected = json.loads(run_tool(tool("skopeo"), "inspect", f"oci-archive:{archive}", cwd=str(tmp_path)))
    assert inspected["Digest"] == layout.manifest_entry["digest"]
    assert (inspected["Architecture"], inspected["Os"]) == ("amd64", "linux")
    assert inspected["Layers"] == [layout.layer_entry["digest"]]
    config = json.loads(run_tool(tool("skopeo"), "inspect", "--config", f"oci-archive:{archive}", cwd=str(tmp_path)))
    assert config["config"]["Entrypoint"] == ["/sitepod"]
    assert config["config"]["User"] == USER

    copied = tmp_path / "copied"
    run_tool(tool("skopeo"), "copy", f"oci-archive:{archive}", f"dir:{copied}", cwd=str(tmp_path))
    digest = layout.layer_entry["digest"].split(":")[1]
    assert read_bytes(copied / digest) == layout.layer


@native_only
def test_the_pod_unpacked_by_umoci_serves_on_its_packed_address(site, tmp_path):
    port = free_loopback_port()
    archive = pack_image(site, tmp_path / "work", "--port", str(port))
    # umoci reads a layout directory; the archive is that directory as a tar.
    layout_dir = tmp_path / "layout"
    with tarfile.open(archive) as tar:
        tar.extractall(layout_dir)
    bundle = tmp_path / "bundle"
    run_tool(tool("umoci"), "unpack", "--rootless", "--image", f"{layout_dir}:sitepod:latest", str(bundle), cwd=str(tmp_path))
    assert os.listdir(bundle / "rootfs") == ["sitepod"]
    runtime_config = json.loads(read_bytes(bundle / "config.json"))
    assert runtime_config["process"]["args"] == ["/sitepod"]
    assert runtime_config["process"]["user"]["uid"] == 65534

    # Started with no arguments, as the entrypoint is: it listens on every
    # interface at the packed port.
    server = ServerProcess(str(bundle / "rootfs" / "sitepod"), cwd=str(tmp_path))
    try:
        assert server.first_stdout_line() == f"http://0.0.0.0:{port}\n".encode()
        server.wait_until_accepting(port)
        with RawConnection(port) as connection:
            assert connection.request(b"GET", "/").body == SITE["index.html"]
            assert connection.request(b"GET", "/big.bin").body == SITE["big.bin"]
    finally:
        server.stop()


@native_only
def test_host_says_where_the_image_pod_listens(site, tmp_path):
    port = free_loopback_port()
    archive = pack_image(site, tmp_path / "work", "--port", str(port), "--host", "127.0.0.1")
    with tarfile.open(fileobj=io.BytesIO(Layout(archive).layer)) as layer:
        pod = tmp_path / "sitepod"
        pod.write_bytes(layer.extractfile("sitepod").read())
    os.chmod(pod, 0o755)
    server = ServerProcess(str(pod), cwd=str(tmp_path))
    try:
        assert server.first_stdout_line() == f"http://127.0.0.1:{port}\n".encode()
    finally:
        server.stop()
