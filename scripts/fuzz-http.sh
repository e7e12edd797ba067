#!/usr/bin/env bash
# Builds the HTTP layer's libFuzzer driver (clang, native) from the same
# library targets as the product, every one of them with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#   scripts/fuzz-http.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/http-fuzz
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DSITEPACK_BUILD_TESTS=OFF -DSITEPACK_BUILD_FUZZ=ON >/dev/null
cmake --build "$out" --target http_fuzz -j 2 >/dev/null
mkdir -p "$out/corpus"
cp -n fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/http_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  "$out/corpus"
