#!/usr/bin/env bash
# Builds the HTTP layer's libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, native) and runs it for a bounded time.
#   scripts/fuzz-http.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/http-fuzz
mkdir -p "$out/corpus"
cp -n fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -Itests \
  fuzz/http_fuzz.cpp src/http/*.cpp src/base/*.cpp src/platform/posix/*.cpp tests/support/posix/socket_pair.cpp \
  -o "$out/http_fuzz"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/http_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  "$out/corpus"
