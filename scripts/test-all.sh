#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test: the unit
# tests natively, the same tests under Wine, and the end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
ctest --test-dir build/native --output-on-failure || status=1
ctest --test-dir build/windows --output-on-failure || status=1
exit "$status"
