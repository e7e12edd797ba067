#!/usr/bin/env bash
# The main job: installs what is missing, builds sitepack.exe, packs the
# bundled example site into sitepod.exe and serves it on 127.0.0.1:8884
# (under Wine on Linux) until you press Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

out="$root/build/example"
mkdir -p "$out"
# A prefix of its own, apart from the tests' prefix in build/windows, so that
# ending one wineserver never ends the other's programs.
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Ctrl-C or any other end takes the prefix's wineserver, and with it every
# Wine process of this job, down too.
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1

cd "$out"
wine "$root/build/windows/sitepack.exe" "$root/examples/site" --port 8884 --host 127.0.0.1
echo "packed examples/site into $out/sitepod.exe ($(stat -c %s sitepod.exe) bytes); serving, Ctrl-C ends it"
# In the background, so that a signal reaches this script's traps at once
# instead of after the server has ended.
wine ./sitepod.exe &
wait $!
