#!/usr/bin/env bash
# The main job: installs what is missing, builds sitepack.exe, packs the
# bundled example site into sitepod.exe and serves it on 127.0.0.1:8884
# (under Wine on Linux) until you press Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

out="$root/build/example"
mkdir -p "$out"
cd "$out"
wine "$root/build/windows/sitepack.exe" "$root/examples/site" --port 8884 --host 127.0.0.1
echo "packed examples/site into $out/sitepod.exe ($(stat -c %s sitepod.exe) bytes); serving, Ctrl-C ends it"
wine ./sitepod.exe
