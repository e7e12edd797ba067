#!/usr/bin/env bash
# --compress beside gzip -9 and brotli -q 11 on the Python documentation
# (Debian's python3.11-doc) or the tree given: packing time, the stored bytes
# of the three largest files and the pod's size with and without the option.
#
#   bash scripts/bench-compress.sh [TREE]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --bench
tree="${1:-/usr/share/doc/python3.11/html}"
export CCACHE_BASEDIR=$PWD
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j --target sitepack >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 bench/compress_figures.py "$PWD/build/native/sitepack" "$tree" "$work"
