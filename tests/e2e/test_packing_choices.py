"""What the packer takes from a tree, end to end on both products: links that
leave the tree are packed as what they lead to, dot-entries are left out
unless asked for, an earlier pod in the tree is never packed, a failure names
the entry it concerns, and a plain tree packs exactly as it always has."""

import hashlib
import os
import struct

import pytest

from conftest import is_windows_target, make_tree, native_only_because, output_name, run_packer, run_program
from serving_support import pack
from test_packing import bundle_of, data_section_of


def packed(site, work_dir, *options):
    """The files and aliases of the pod the packer writes for site."""
    with open(pack(site, work_dir, *options), "rb") as pod:
        files, aliases, _ = bundle_of(pod.read())
    return files, aliases


# Every key of a different length, so that the map order, and with it the
# image, does not depend on the order in which the file system lists entries.
PLAIN_TREE = {
    "index.html": b"<h1>home</h1>\n",
    "docs/index.html": b"<p>docs</p>",
    "css/site.css": b"body{color:red}",
    "img/x.svg": b"<svg/>",
    "docs/api/page.html": bytes(range(256)) * 12,
    "e": b"",
}
# The SHA-256 of the section image (record and payload) that the packer wrote
# for PLAIN_TREE with --port 8080 before dot-entries, outside links and the
# output's own directory were looked at.
PLAIN_TREE_IMAGE_DIGEST = "879ec6847e8e25f9e0f2352532e4bdddd7c28b88d4d1c35a975e4f244586ca0c"


def test_a_plain_tree_packs_to_the_same_section_image_as_before(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), PLAIN_TREE)
    with open(pack(site, work_dir, "--port", "8080"), "rb") as pod:
        section = bytes(data_section_of(pod.read()))
    image = section[:104 + struct.unpack_from("<Q", section, 0)[0]]
    assert hashlib.sha256(image).hexdigest() == PLAIN_TREE_IMAGE_DIGEST


def test_links_that_leave_the_tree_are_packed_as_what_they_lead_to(tmp_path, work_dir):
    shared = make_tree(str(tmp_path / "shared"), {
        "jquery.js": b"/* jquery */",
        "bootstrap/css/bootstrap.css": b".btn{}",
        "bootstrap/js/bootstrap.js": b"/* bootstrap */",
    })
    site = make_tree(str(tmp_path / "site"), {"index.html": b"<p>home</p>", "js/app.js": b"app()"})
    links = {
        "js/jquery.js": os.path.join(shared, "jquery.js"),               # absolute, a file
        "js/climbing.js": "../../shared/jquery.js",                      # climbs out, a file
        "bootstrap": os.path.join(shared, "bootstrap"),                  # absolute, a folder
        "js/bs": "../../shared/bootstrap/js",                            # climbs out, a folder
        "gone.js": os.path.join(shared, "gone.js"),                      # dangling: left out
        "js/gone-too.js": "../../shared/gone.js",
    }
    for name, target in links.items():
        os.symlink(target, os.path.join(site, name))
    files, aliases = packed(site, work_dir)
    assert files == {
        "/index.html": b"<p>home</p>",
        "/js/app.js": b"app()",
        "/js/jquery.js": b"/* jquery */",
        "/js/climbing.js": b"/* jquery */",
        "/bootstrap/css/bootstrap.css": b".btn{}",
        "/bootstrap/js/bootstrap.js": b"/* bootstrap */",
        "/js/bs/bootstrap.js": b"/* bootstrap */",
    }
    assert aliases == {"/": "/index.html"}


def test_a_link_inside_the_tree_stays_an_alias(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"a/x.html": b"x", "b/y.html": b"y"})
    os.symlink("../a/x.html", os.path.join(site, "b", "link.html"))
    files, aliases = packed(site, work_dir)
    if is_windows_target():
        # Wine shows a link to a file as the file itself.
        assert (files, aliases) == ({"/a/x.html": b"x", "/b/y.html": b"y", "/b/link.html": b"x"}, {})
    else:
        assert (files, aliases) == ({"/a/x.html": b"x", "/b/y.html": b"y"}, {"/b/link.html": "/a/x.html"})


DOTTED_TREE = {
    "index.html": b"home",
    ".env": b"SECRET=1",
    ".git/HEAD": b"ref: refs/heads/main",
    ".hidden.txt": b"hidden",
    "docs/.draft.html": b"draft",
    ".well-known/security.txt": b"Contact: me",
}


@pytest.mark.parametrize("options, expected", [
    ((), ["/index.html", "/.well-known/security.txt"]),
    (("--include-dotfiles",), ["/" + path for path in DOTTED_TREE]),
])
def test_dot_entries_are_left_out_unless_asked_for(tmp_path, work_dir, options, expected):
    site = make_tree(str(tmp_path / "site"), DOTTED_TREE)
    files, _ = packed(site, work_dir, *options)
    assert sorted(files) == sorted(expected)


def test_packing_the_current_directory_twice_never_packs_the_pod(tmp_path):
    site = make_tree(str(tmp_path / "site"), {"index.html": b"home"})
    other_pod = "sitepod" if is_windows_target() else "sitepod.exe"
    make_tree(site, {other_pod: b"a pod of the other product", "sitepod.4242.tmp": b"a run that broke off"})
    for _ in range(2):
        done = run_packer(".", cwd=site)
        assert (done.status, done.stdout, done.stderr) == (0, b"", b"")
    with open(os.path.join(site, output_name()), "rb") as pod:
        files, _, _ = bundle_of(pod.read())
    assert sorted(files) == ["/index.html"]


def test_a_pod_elsewhere_in_the_tree_is_an_ordinary_file(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"downloads/sitepod": b"offered for download"})
    files, _ = packed(site, work_dir)
    assert files == {"/downloads/sitepod": b"offered for download"}


def test_a_link_back_to_an_enclosing_folder_is_named(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"l/m/page.html": b"page"})
    os.symlink("..", os.path.join(site, "l", "m", "up"))
    done = run_packer(site, cwd=work_dir)
    assert (done.status, done.stdout, done.stderr) == (1, b"", b"cannot pack: l/m/up\nerror: SymLinkLoop\n")
    assert os.listdir(work_dir) == []


@native_only_because("Wine does not show a circle of links to files as links")
def test_links_to_files_in_a_circle_are_named(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"index.html": b"home"})
    os.symlink(os.path.join(site, "b"), os.path.join(site, "a"))
    os.symlink(os.path.join(site, "a"), os.path.join(site, "b"))
    done = run_packer(site, cwd=work_dir)
    assert done.status == 1
    assert done.stderr in (b"cannot pack: a\nerror: SymLinkLoop\n", b"cannot pack: b\nerror: SymLinkLoop\n")


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="the superuser reads every folder")
def test_an_unreadable_folder_is_named(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"index.html": b"home", "docs/private/secret.txt": b"secret"})
    os.chmod(os.path.join(site, "docs", "private"), 0)
    try:
        done = run_packer(site, cwd=work_dir)
    finally:
        os.chmod(os.path.join(site, "docs", "private"), 0o755)
    assert (done.status, done.stderr) == (1, b"cannot pack: docs/private\nerror: AccessDenied\n")


@native_only_because("only a POSIX file system holds a backslash inside a name")
def test_a_backslash_in_a_name_keeps_it_apart_from_a_folder(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"back\\slash.txt": b"one name", "back/slash.txt": b"in a folder"})
    files, _ = packed(site, work_dir)
    assert files == {"/back\\slash.txt": b"one name", "/back/slash.txt": b"in a folder"}


def test_the_pod_lists_what_it_holds(tmp_path, work_dir):
    site = make_tree(str(tmp_path / "site"), {"index.html": b"<h1>home</h1>", "docs/index.html": b"docs", "e": b""})
    pod = pack(site, work_dir, "--port", "80")
    done = run_program(pod, "--list", cwd=work_dir)
    assert (done.status, done.stderr) == (0, b"")
    assert done.stdout == (b"/\t-> /index.html\n"
                           b"/docs\t-> /docs/index.html\n"
                           b"/docs/index.html\t4\n"
                           b"/e\t0\n"
                           b"/index.html\t13\n")


@native_only_because("a pseudo-terminal stands for the user's terminal here; Wine's console is not one")
def test_a_terminal_sees_the_summary_line(tmp_path, work_dir):
    import pty
    import subprocess
    site = make_tree(str(tmp_path / "site"), {"index.html": b"home", "docs/index.html": b"docs", ".env": b"x"})
    controller, terminal = pty.openpty()
    try:
        done = subprocess.run([os.environ["SITEPACK_EXE"], site], cwd=work_dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=terminal, timeout=120)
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
    assert seen.replace(b"\r\n", b"\n") == (b"packed 2 files, 2 aliases, 8 bytes, 0 variants; left out 1 dot-entry, "
                                            b"0 pods; wrote sitepod, " + str(size).encode() + b" bytes\n")
