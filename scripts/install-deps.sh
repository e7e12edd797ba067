#!/usr/bin/env bash
# Installs what building and testing need and a fresh Debian machine lacks:
# the mingw-w64 cross compiler (posix threads), Wine, Debian's python3 with
# pytest, curl and chromium (browser test). Runs apt-get only when something
# is missing.
set -euo pipefail

packages=(cmake g++ googletest g++-mingw-w64-x86-64-posix wine64 python3 python3-pytest curl chromium)
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light wrk libbenchmark-dev)
fi

missing=()
for package in "${packages[@]}"; do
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
