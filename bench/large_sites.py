#!/usr/bin/env python3
"""Large sites, each figure beside a reference measured in the same run.

Trees: a map-tile folder (100,200 files of 64 bytes, all names of one
length), a tree of mixed sizes (1 GiB by default) and, as the reference for
serving, a site of 10 tile files. For every product (a packer path; one
ending in .exe runs under Wine) and every large tree:

- packing time beside `tar cf` of the same tree to a file followed by `sync`
  of that file, as the packer flushes its output (tar/pack: 1.00 means as
  fast as tar, more is faster); warm cache, both in turn in the same run;
- packing peak memory (maximum resident set size) beside the content size,
  beside the output file and beside the goal of 64 MiB plus the metadata (the
  section image without the file contents: the record, the maps' tables and
  every key and alias), which a streaming packer holds whatever the content;
- start to first answer of the generated server, beside the same for the
  10-file site;
- requests per second of random lookups (wrk, keep-alive, GET), beside a
  10-file site of files like the requested ones: every tile against 10
  tiles; for the mixed tree its pages of at most 2 KiB (so that body
  transfer does not hide the lookup, while the index still holds every
  file) against 10 of those pages.

A figure, not a test. Run through scripts/bench-large.sh.
"""

import argparse
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TILE_COLUMNS, TILE_ROWS, TILE_SIZE = 167, 600, 64
SMALL_FILES = 10
# Rounds of each measurement and its reference, taken in turn.
ROUNDS = 3


# -- trees ------------------------------------------------------------------

def tile_path(column, row):
    return f"tiles/2/{column:03d}/{row:03d}.png"


def write(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def generate_tiles(root, columns, rows):
    noise = random.Random(1).randbytes(TILE_SIZE * 997)
    for column in range(columns):
        for row in range(rows):
            at = (column * rows + row) % 997 * TILE_SIZE
            write(root, tile_path(column, row), noise[at:at + TILE_SIZE])


def generate_mixed(root, total):
    """Many small pages, fewer medium files, a few large ones, in nested
    directories with index pages; exactly `total` bytes of content."""
    rng = random.Random(2)
    noise = rng.randbytes(1 << 20)

    def data(size):
        chunks, left = [], size
        while left:
            at = rng.randrange(0, len(noise) - 1)
            piece = noise[at:at + left]
            chunks.append(piece)
            left -= len(piece)
        return b"".join(chunks)

    plan = []
    budget = total
    for share, low, high in ((0.24, 512, 16 << 10), (0.66, 256 << 10, 2 << 20)):
        goal = int(total * share)
        while goal > 0:
            size = min(rng.randrange(low, high), goal)
            plan.append(size)
            goal -= size
            budget -= size
    while budget > 0:
        size = min(32 << 20, budget)
        plan.append(size)
        budget -= size
    rng.shuffle(plan)
    for number, size in enumerate(plan):
        # 23 x 7 directories; the first 161 numbers meet each one once and
        # give it its index page.
        directory = f"section-{number % 23:02d}/chapter-{number % 7}"
        name = "index.html" if number < 23 * 7 else f"page-{number:06d}.{('html', 'css', 'js', 'bin')[number % 4]}"
        write(root, f"{directory}/{name}", data(size))


def tree_stats(root):
    files = content = 0
    for directory, _, names in os.walk(root):
        for name in names:
            files += 1
            content += os.path.getsize(os.path.join(directory, name))
    return files, content


LARGEST_REQUESTED = 2 << 10


def keys_of(root, largest=None):
    """The request paths of the files under root, of at most `largest` bytes
    when given."""
    keys = []
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if largest is None or os.path.getsize(path) <= largest:
                keys.append("/" + os.path.relpath(path, root).replace(os.sep, "/"))
    return sorted(keys)


def spread(keys, count):
    """`count` of the keys, evenly spread over the list."""
    return [keys[i * len(keys) // count] for i in range(count)]


def copy_of(root, keys, destination):
    """A site made of the files `keys` of root."""
    shutil.rmtree(destination, ignore_errors=True)
    for key in keys:
        target = os.path.join(destination, *key.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(root, *key.split("/")), target)
    return destination


def prepare_trees(base, mixed_bytes, only):
    """The trees under base (both, or the one named `only`), generated once
    and kept for later runs."""
    trees = {
        "tiles": (lambda root: generate_tiles(root, TILE_COLUMNS, TILE_ROWS), f"{TILE_COLUMNS}x{TILE_ROWS}"),
        "mixed": (lambda root: generate_mixed(root, mixed_bytes), str(mixed_bytes)),
    }
    roots = {}
    for name, (generate, stamp) in trees.items():
        if only not in (None, name):
            continue
        root = os.path.join(base, name)
        stamp_file = os.path.join(base, f"{name}.done")
        if not (os.path.exists(stamp_file) and open(stamp_file).read() == stamp):
            print(f"generating the {name} tree ...", file=sys.stderr)
            shutil.rmtree(root, ignore_errors=True)
            generate(root)
            with open(stamp_file, "w") as out:
                out.write(stamp)
        roots[name] = root
    return roots


# -- running ----------------------------------------------------------------

class Product:
    def __init__(self, packer):
        self.packer = os.path.abspath(packer)
        self.wine = self.packer.endswith(".exe")
        self.name = ("windows: " if self.wine else "native: ") + os.path.basename(self.packer)

    def command(self, program, *arguments):
        return (["wine"] if self.wine else []) + [program, *map(str, arguments)]

    def output(self, work):
        for name in ("sitepod.exe", "sitepod"):
            if os.path.exists(os.path.join(work, name)):
                return os.path.join(work, name)
        raise RuntimeError(f"no output in {work}")


def timed(command, cwd):
    """(seconds, peak resident KiB) of a command that must succeed."""
    with tempfile.NamedTemporaryFile("r") as report:
        done = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name, *command], cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise RuntimeError(f"{command} failed: {done.stderr.decode(errors='replace')[-400:]}")
        seconds, peak = report.read().split()[-2:]
    return float(seconds), int(peak)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answered(port, target):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
            connection.sendall(f"GET {target} HTTP/1.1\r\nhost: bench\r\nconnection: close\r\n\r\n".encode())
            return connection.recv(16).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def start_server(product, executable, work, target):
    """The running server and the seconds from its start to its first
    answer for `target`."""
    port = free_port()
    started = time.monotonic()
    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(product.command(executable, "--host", "127.0.0.1", "--port", port), cwd=work,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    while not answered(port, target):
        if process.poll() is not None:
            errors.seek(0)
            raise RuntimeError(f"{executable} ended with status {process.returncode}: {errors.read()[-300:]}")
        if time.monotonic() - started > 120:
            raise RuntimeError(f"{executable} did not answer")
        time.sleep(0.001)
    return process, port, time.monotonic() - started


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


WRK_SCRIPT = """
local paths = {}
for line in io.lines(os.getenv("BENCH_PATHS")) do paths[#paths + 1] = line end
math.randomseed(os.time())
request = function() return wrk.format("GET", paths[math.random(#paths)]) end
"""


def requests_per_second(port, keys, seconds, scratch):
    paths = os.path.join(scratch, "paths.txt")
    with open(paths, "w") as out:
        out.write("\n".join(keys) + "\n")
    script = os.path.join(scratch, "random.lua")
    with open(script, "w") as out:
        out.write(WRK_SCRIPT)
    done = subprocess.run(["wrk", "-t", "2", "-c", "16", "-d", f"{seconds}s", "-s", script,
                           f"http://127.0.0.1:{port}/"], capture_output=True, text=True,
                          env={**os.environ, "BENCH_PATHS": paths})
    rate = None
    for line in done.stdout.splitlines():
        if line.startswith("Requests/sec:"):
            rate = float(line.split()[1])
        if "Non-2xx" in line:
            raise RuntimeError(f"wrk: {line.strip()}")
    if rate is None:
        raise RuntimeError(f"wrk gave no rate: {done.stdout}{done.stderr}")
    return rate


def best_rates(servers, seconds, scratch):
    """The best requests per second of each (port, keys) over the rounds,
    after a short warm-up of each."""
    for port, keys in servers:
        requests_per_second(port, keys, 1, scratch)
    best = [0.0] * len(servers)
    for _ in range(ROUNDS):
        for i, (port, keys) in enumerate(servers):
            best[i] = max(best[i], requests_per_second(port, keys, seconds, scratch))
    return best


def pack(product, tree, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    seconds, peak = timed(product.command(product.packer, tree), work)
    output = product.output(work)
    return seconds, peak * 1024, output


def tar_seconds(tree, scratch):
    """`tar cf` to a file, then that file pushed to the disk, as the packer
    pushes its output before putting it in place."""
    archive = os.path.join(scratch, "tree.tar")
    seconds, _ = timed(["sh", "-c", 'tar cf "$1" -C "$2" . && sync "$1"', "tar-and-sync", archive, tree], scratch)
    os.remove(archive)
    return seconds


def metadata_bytes(tree):
    """The section image without the file contents: the 104-byte record, and
    for every file 32 bytes of slices and its key, for every directory with an
    index page or link an alias (two slices, the key and the target), with the
    length indexes (4 bytes per key length) neglected."""
    total = 104
    for directory, _, names in os.walk(tree):
        relative = os.path.relpath(directory, tree).replace(os.sep, "/")
        prefix = "" if relative == "." else "/" + relative
        for name in names:
            total += 32 + len(prefix) + 1 + len(name.encode())
        if "index.html" in names:
            total += 32 + 2 * len(prefix) + len("/index.html") + 1
    return total


def measure(product, trees, seconds, scratch, packing_only):
    """Every figure is the best of a few rounds taken in turn with its
    reference: the machine may be shared, and turns spread a disturbance over
    both sides of a ratio."""
    rows = []
    empty = os.path.join(scratch, "empty")
    os.makedirs(empty, exist_ok=True)
    _, empty_peak, _ = pack(product, empty, os.path.join(scratch, "empty-work"))

    for name, tree in trees.items():
        files, content = tree_stats(tree)
        requested = keys_of(tree, LARGEST_REQUESTED)
        small_keys = spread(requested, SMALL_FILES)
        small_work = os.path.join(scratch, "small-work")
        _, _, small_output = pack(product, copy_of(tree, small_keys, os.path.join(scratch, "small")), small_work)
        work = os.path.join(scratch, f"{name}-work")

        tar_seconds(tree, scratch)  # brings the tree into the page cache for both
        tar, pack_time, peak = float("inf"), float("inf"), 0
        for _ in range(ROUNDS - 1):
            tar = min(tar, tar_seconds(tree, scratch))
            run_time, run_peak, output = pack(product, tree, work)
            pack_time, peak = min(pack_time, run_time), max(peak, run_peak)
        output_size = os.path.getsize(output)
        row = dict(tree=name, files=files, content=content, output=output_size, pack=pack_time, tar=tar, peak=peak,
                   metadata=metadata_bytes(tree), requested=len(requested))
        if packing_only:
            shutil.rmtree(work)
            rows.append(row)
            continue

        start = small_start = float("inf")
        for _ in range(ROUNDS):
            for executable, place, target, is_small in ((output, work, requested[0], False),
                                                        (small_output, small_work, small_keys[0], True)):
                server, _, seconds_to_answer = start_server(product, executable, place, target)
                stop(server)
                if is_small:
                    small_start = min(small_start, seconds_to_answer)
                else:
                    start = min(start, seconds_to_answer)

        server, port, _ = start_server(product, output, work, requested[0])
        try:
            small_server, small_port, _ = start_server(product, small_output, small_work, small_keys[0])
            try:
                rate, small_rate = best_rates([(port, requested), (small_port, small_keys)], seconds, scratch)
            finally:
                stop(small_server)
        finally:
            stop(server)
        shutil.rmtree(work)
        rows.append(dict(row, start=start, small_start=small_start, rate=rate, small_rate=small_rate))
    return rows, empty_peak


def mib(size):
    return size / (1 << 20)


def report(product, rows, empty_peak):
    print(f"\n{product.name}  (packing an empty directory peaks at {mib(empty_peak):.1f} MiB)")
    header = ("tree", "files", "content", "output", "pack s", "tar+sync s", "tar/pack", "peak", "peak/content",
              "peak/output", "metadata", "peak/goal", "start ms", "10-file ms", "req/s", "10-file req/s", "ratio")
    print(("{:<6} {:>7} {:>9} {:>9} {:>7} {:>10} {:>8} {:>9} {:>12} {:>11} {:>9} {:>9} {:>8} {:>10} {:>8} {:>13} "
           "{:>6}").format(*header))
    for r in rows:
        goal = (64 << 20) + r["metadata"]
        if "rate" not in r:  # packing only
            r = dict(r, start=float("nan"), small_start=float("nan"), rate=float("nan"), small_rate=float("nan"))
        print(("{:<6} {:>7} {:>8.1f}M {:>8.1f}M {:>7.2f} {:>10.2f} {:>8.2f} {:>8.1f}M {:>12.3f} {:>11.3f} "
               "{:>8.1f}M {:>9.2f} {:>8.0f} {:>10.0f} {:>8.0f} {:>13.0f} {:>6.2f}")
              .format(r["tree"], r["files"], mib(r["content"]), mib(r["output"]), r["pack"], r["tar"],
                      r["tar"] / r["pack"], mib(r["peak"]), r["peak"] / r["content"], r["peak"] / r["output"],
                      mib(r["metadata"]), r["peak"] / goal, r["start"] * 1000, r["small_start"] * 1000,
                      r["rate"], r["small_rate"], r["rate"] / r["small_rate"]))
    print("(peak/goal: the peak beside 64 MiB plus the metadata; at most 1.00 meets the goal)")
    if rows and "rate" in rows[0]:
        requested = ", ".join(f"{r['tree']}: {r['requested']} files" for r in rows)
        print(f"(random GETs over {requested}; each beside a site of 10 of those files)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("packers", nargs="+", help="packer executables; .exe runs under Wine")
    parser.add_argument("--trees", default=os.path.join(tempfile.gettempdir(), "sitepack-bench-large"),
                        help="where the trees are generated and kept")
    parser.add_argument("--mixed-mib", type=int, default=1024, help="content of the mixed tree in MiB")
    parser.add_argument("--seconds", type=int, default=5, help="duration of each wrk run")
    parser.add_argument("--only", choices=("tiles", "mixed"), help="measure one tree")
    parser.add_argument("--packing-only", action="store_true", help="measure packing alone, not serving")
    arguments = parser.parse_args()

    trees = prepare_trees(arguments.trees, arguments.mixed_mib << 20, arguments.only)
    for packer in arguments.packers:
        product = Product(packer)
        scratch = tempfile.mkdtemp(prefix="sitepack-bench-large-run-")
        try:
            rows, empty_peak = measure(product, trees, arguments.seconds, scratch, arguments.packing_only)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        report(product, rows, empty_peak)


if __name__ == "__main__":
    main()
