#!/usr/bin/env bash
# Installs what is missing, builds both products and runs every test: the
# unit tests natively and under Wine, and the end-to-end tests against the
# native product and against the Windows product (under Wine). Then builds
# the native tests and product once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize, Debug) and runs them there, so
# that a memory fault or undefined behaviour fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DSITEPACK_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$(nproc)"
status=0
ctest --test-dir build/native --output-on-failure || status=1
ctest --test-dir build/windows --output-on-failure || status=1
ctest --test-dir build/sanitize --output-on-failure || status=1
exit "$status"
