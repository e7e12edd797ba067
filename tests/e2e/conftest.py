"""Shared helpers for the end-to-end tests: which build is under test, running
the packer or a generated executable (a Windows program under Wine, a native
one directly) with its output captured, and small directory trees to pack.

Every test runs once per build: CTest registers the files for the native
build and for the Windows build, each with its own packer.

Environment (set by CTest): SITEPACK_EXE (the packer), SITEPACK_TARGET
("windows" or "native"), SITEPACK_SOURCE_DIR, for Windows WINEPREFIX and
WINEDEBUG, and SITEPACK_NATIVE_EXE (the native build's packer, for the test
that compares both products; set in the Windows build, which has the Wine
prefix to run both)."""

import dataclasses
import os
import socket
import subprocess
import threading

import pytest

# Every subprocess gets a timeout; Wine's first start in a prefix is slow.
DEFAULT_TIMEOUT = 300


def build_target():
    return os.environ.get("SITEPACK_TARGET", "native")


def is_windows_target():
    return build_target() == "windows"


def windows_only_because(reason):
    """Marks a test that can only hold for the Windows build, saying why."""
    return pytest.mark.skipif(not is_windows_target(), reason=f"Windows build only: {reason}")


def native_only_because(reason):
    """Marks a test that can only hold for the native Linux build, saying why."""
    return pytest.mark.skipif(is_windows_target(), reason=f"native build only: {reason}")


def packer_path():
    return os.environ["SITEPACK_EXE"]


def output_name():
    """What the packer under test writes: the Windows build "sitepod.exe",
    the native build "sitepod"."""
    return "sitepod.exe" if is_windows_target() else "sitepod"


def is_windows_program(exe):
    """Whether exe is a PE image (run under Wine) rather than a native one."""
    with open(exe, "rb") as file:
        return file.read(2) == b"MZ"


def program_command(exe, *arguments):
    """The command line that starts exe: through Wine for a Windows program."""
    command = [os.fspath(exe), *[os.fspath(a) for a in arguments]]
    return ["wine", *command] if is_windows_program(exe) else command


def program_environment():
    environment = dict(os.environ)
    if is_windows_target():
        environment.setdefault("WINEDEBUG", "-all")
    return environment


@dataclasses.dataclass
class Finished:
    status: int
    stdout: bytes
    stderr: bytes


def run_program(exe, *arguments, cwd, timeout=DEFAULT_TIMEOUT):
    """Runs exe to its end in cwd with no input; returns status and output."""
    done = subprocess.run(program_command(exe, *arguments), cwd=cwd, env=program_environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return Finished(done.returncode, done.stdout, done.stderr)


def run_packer(*arguments, cwd, timeout=DEFAULT_TIMEOUT):
    return run_program(packer_path(), *arguments, cwd=cwd, timeout=timeout)


def start_program(exe, *arguments, cwd):
    """Starts exe without waiting; the caller ends it with stop_program."""
    return subprocess.Popen(program_command(exe, *arguments), cwd=cwd, env=program_environment(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def stop_program(process, timeout=60):
    """Ends a process from start_program; returns (stdout, stderr)."""
    if process.poll() is None:
        process.terminate()
    try:
        return process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate(timeout=timeout)


def read_first_line(process, timeout):
    """The first line a process from start_program writes on standard output
    (b"" when it ends without one), or None when none came within timeout
    seconds."""
    lines = []
    reader = threading.Thread(target=lambda: lines.append(process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return lines[0] if lines else None


def free_loopback_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_tree(root, files):
    """Creates the files {relative path with "/": bytes} under root."""
    for relative, contents in files.items():
        path = os.path.join(root, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(contents)
    return root


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


@pytest.fixture
def work_dir(tmp_path):
    """An empty directory to run a program in."""
    path = tmp_path / "work"
    path.mkdir()
    return str(path)


def pytest_sessionfinish(session, exitstatus):
    """A run in which no case passed or failed checked nothing: report it with
    pytest's "no tests ran" status, which CTest counts as skipped instead of
    passed."""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != pytest.ExitCode.OK:
        return
    if not any(reporter.stats.get(outcome) for outcome in ("passed", "failed", "error", "xpassed", "xfailed")):
        session.exitstatus = pytest.ExitCode.NO_TESTS_COLLECTED
