#!/usr/bin/env bash
# Builds the libFuzzer drivers (clang, native) from the same library targets
# as the product, every one of them with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time: the HTTP
# layer and connection machine driver (http_fuzz) and the engine over
# loopback (engine_fuzz).
#   scripts/fuzz-http.sh [seconds] [http|engine|both]   (default 60, both)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
which="${2:-both}"
bash scripts/install-deps.sh --fuzz
out=build/http-fuzz
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DSITEPACK_BUILD_TESTS=OFF -DSITEPACK_BUILD_FUZZ=ON >/dev/null
run() {
  local driver=$1 corpus=$2
  shift 2
  cmake --build "$out" --target "$driver" -j 2 >/dev/null
  mkdir -p "$out/$corpus"
  cp -n "fuzz/$corpus"/* "$out/$corpus/" 2>/dev/null || true
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$out/$driver" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/" "$@" "$out/$corpus"
}
if [ "$which" != engine ]; then run http_fuzz corpus; fi
# The engine keeps connections and pooled buffers between inputs: memory an
# input leaves behind is the engine's, not a leak.
if [ "$which" != http ]; then run engine_fuzz engine_corpus -detect_leaks=0; fi
