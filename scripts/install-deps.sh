#!/usr/bin/env bash
# Installs what building, testing and the main job need and a fresh Debian
# machine lacks, then checks that every command they call runs. apt-get runs
# only when a package is missing.
#
#   bash scripts/install-deps.sh            build, tests, main job
#   bash scripts/install-deps.sh --bench    also the benchmark's reference servers
#   bash scripts/install-deps.sh --fuzz     also clang, libFuzzer and the coverage tools
set -euo pipefail

# command  package that provides it  (one row per command the scripts call)
commands=(
  "cmake                      cmake"
  "g++                        g++"
  "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
  "wine                       wine"
  "wineboot                   wine"
  "wineserver                 wine"
  "python3                    python3"
  "curl                       curl"
  "chromium                   chromium"
  "brotli                     brotli"
)
# Packages that provide no command of their own but are needed all the same:
# Wine's 64-bit loader, GoogleTest's source tree, pytest for Debian's python3,
# the static C library for the self-contained native executable, nettle's
# static SHA-256 for it, zlib and brotli's static archives for --compress
# (Debian has no brotli for mingw-w64: the Windows product stores gzip alone).
# The brotli command decodes the stored forms in the end-to-end tests.
packages=(wine64 googletest python3-pytest libc6-dev nettle-dev zlib1g-dev libz-mingw-w64-dev libbrotli-dev)
if [ "${1:-}" = "--bench" ]; then
  commands+=("nginx nginx-light" "wrk wrk" "slowhttptest slowhttptest" "h2o h2o" "ab apache2-utils" "gzip gzip")
  # The tree the compression benchmark packs.
  packages+=(python3.11-doc)
fi
if [ "${1:-}" = "--fuzz" ]; then
  commands+=("clang++ clang" "llvm-cov llvm" "llvm-profdata llvm")
  packages+=(libclang-rt-dev)
fi

for row in "${commands[@]}"; do
  read -r _ package <<<"$row"
  packages+=("$package")
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Every command must run, not merely be installed: a package can be present
# while a command it used to provide has moved to another one.
failed=0
for row in "${commands[@]}"; do
  read -r command package <<<"$row"
  if ! command -v "$command" >/dev/null 2>&1; then
    echo "install-deps: the command '$command' is missing (Debian package '$package')" >&2
    failed=1
  fi
done
if ! /usr/bin/python3 -m pytest --version >/dev/null 2>&1; then
  echo "install-deps: 'python3 -m pytest' does not run (Debian package 'python3-pytest')" >&2
  failed=1
fi
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "install-deps: the GoogleTest source tree is missing (Debian package 'googletest')" >&2
  failed=1
fi
exit "$failed"
