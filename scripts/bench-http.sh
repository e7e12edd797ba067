#!/usr/bin/env bash
# Builds and runs the HTTP head benchmark (native, optimised, from the same
# library targets as the product): bytes per second for the scanner's block
# path, for its byte table, and for scanning plus parsing typical browser
# request heads.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/http-bench
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DSITEPACK_BUILD_TESTS=OFF -DSITEPACK_BUILD_BENCH=ON >/dev/null
cmake --build "$out" --target http_bench -j 2 >/dev/null
"$out/http_bench" --benchmark_min_time=0.5 "$@"
