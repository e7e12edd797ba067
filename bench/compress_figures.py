"""Figures of --compress on one tree, beside gzip -9 and brotli -q 11 on the
same files in the same run: packing time with and without the option (the
difference is the compression) against the two tools run on as many files at
once as there are cores, the stored bytes of the tree's three largest
compressible files against the tools' own output, and the pod's size.

Usage: compress_figures.py PACKER TREE WORK_DIR"""

import concurrent.futures
import os
import subprocess
import sys
import time

# The packer's list of compressible extensions (src/compress), for choosing
# the same files for the reference tools.
EXTENSIONS = {"html", "htm", "xhtml", "txt", "md", "csv", "tsv", "rst", "vtt", "ics", "yaml", "yml", "toml",
              "css", "js", "mjs", "cjs", "map", "json", "jsonld", "xml", "rss", "atom", "xsl", "xslt", "svg",
              "webmanifest", "manifest", "appcache", "wasm", "ttf", "otf", "eot", "ico"}
SMALLEST = 1024


def pack(packer, tree, work_dir, *options):
    pod = os.path.join(work_dir, "sitepod")
    if os.path.exists(pod):
        os.remove(pod)
    started = time.monotonic()
    subprocess.run([packer, tree, *options], cwd=work_dir, check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - started, pod


def listing(pod):
    done = subprocess.run([pod, "--list"], capture_output=True, check=True, text=True)
    sizes = {}
    for line in done.stdout.splitlines():
        key, size = line.split("\t")
        if not size.startswith("->"):
            sizes[key] = int(size)
    return sizes


def candidates(tree):
    found = []
    for directory, names, files in os.walk(tree, followlinks=True):
        names[:] = [name for name in names if not name.startswith(".") or name == ".well-known"]
        for name in files:
            if name.startswith("."):
                continue
            path = os.path.join(directory, name)
            extension = name.rsplit(".", 1)[-1].lower() if "." in name[1:] else ""
            if extension in EXTENSIONS and os.path.getsize(path) >= SMALLEST:
                found.append(path)
    return found


def tool_size(command, path):
    with open(path, "rb") as source:
        return len(subprocess.run(command, stdin=source, capture_output=True, check=True).stdout)


def run_tools(files):
    """Both tools over every file, as many at once as there are cores."""
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(lambda path: tool_size(["gzip", "-9", "-c"], path), files))
        list(pool.map(lambda path: tool_size(["brotli", "-q", "11", "-c"], path), files))
    return time.monotonic() - started


def main():
    packer, tree, work_dir = sys.argv[1:4]
    plain_time, pod = pack(packer, tree, work_dir)
    plain_size = os.path.getsize(pod)
    compress_time, pod = pack(packer, tree, work_dir, "--compress")
    compressed_size = os.path.getsize(pod)
    sizes = listing(pod)
    files = candidates(tree)
    tools_time = run_tools(files)
    variants = sum(1 for key in sizes if key.endswith((".gz", ".br")) and key[:-3] in sizes)

    print(f"tree: {tree}: {len(files)} compressible files of at least {SMALLEST} B; {variants} variants stored")
    print(f"packing: plain {plain_time:.2f} s, --compress {compress_time:.2f} s")
    print(f"compression (--compress minus plain) {compress_time - plain_time:.2f} s; "
          f"gzip -9 + brotli -q 11 over the same files ({os.cpu_count()} at once) {tools_time:.2f} s; "
          f"ratio {(compress_time - plain_time) / tools_time:.2f}")
    print(f"pod: plain {plain_size:,} B, --compress {compressed_size:,} B "
          f"(ratio {compressed_size / plain_size:.2f})")
    largest = sorted(files, key=os.path.getsize, reverse=True)[:3]
    for path in largest:
        key = "/" + os.path.relpath(path, tree).replace(os.sep, "/")
        gzip_cli = tool_size(["gzip", "-9", "-c"], path)
        brotli_cli = tool_size(["brotli", "-q", "11", "-c"], path)
        print(f"{key}: {os.path.getsize(path):,} B; stored .gz {sizes.get(key + '.gz', 0):,} B "
              f"(gzip -9 {gzip_cli:,}), .br {sizes.get(key + '.br', 0):,} B (brotli -q 11 {brotli_cli:,})")
        if key.endswith("/searchindex.js"):
            best = min(size for size in (sizes.get(key + ".gz"), sizes.get(key + ".br"), os.path.getsize(path))
                       if size is not None)
            verdict = "met" if best <= 700_000 else "NOT met"
            print(f"searchindex.js goal (at most 700,000 B to a browser): {best:,} B, {verdict}")


if __name__ == "__main__":
    main()
