#!/usr/bin/env bash
# The main job: installs what is missing, builds the native Linux product
# (build/native/sitepack), packs the bundled example site into sitepod and
# serves it on 127.0.0.1:8884 until you press Ctrl-C. The native product runs
# directly, without Wine; scripts/build.sh also builds the Windows product.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j "$(nproc)" --target sitepack >/dev/null

out="$root/build/example"
mkdir -p "$out"
cd "$out"
"$root/build/native/sitepack" "$root/examples/site" --port 8884 --host 127.0.0.1
echo "packed examples/site into $out/sitepod ($(stat -c %s sitepod) bytes); serving, Ctrl-C ends it"
exec ./sitepod
