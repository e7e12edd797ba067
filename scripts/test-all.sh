#!/usr/bin/env bash
# Installs what is missing, builds both products and runs every test: the
# unit tests natively and under Wine, and the end-to-end tests against the
# native product and against the Windows product (under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
ctest --test-dir build/native --output-on-failure || status=1
ctest --test-dir build/windows --output-on-failure || status=1
exit "$status"
