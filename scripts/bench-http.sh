#!/usr/bin/env bash
# Builds and runs the HTTP head benchmark (native, optimised): bytes per
# second for the scanner's block path, for its byte table, and for scanning
# plus parsing typical browser request heads.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/http-bench
mkdir -p "$out"
g++ -std=c++20 -O2 -DNDEBUG -Isrc bench/http_bench.cpp src/http/head_scanner.cpp src/http/head_parser.cpp \
  src/http/request.cpp -o "$out/http_bench" -lbenchmark -lpthread
"$out/http_bench" --benchmark_min_time=0.5 "$@"
