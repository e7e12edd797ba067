#!/usr/bin/env bash
# Large sites: packing time beside `tar cf` and `sync` of the archive,
# packing peak memory beside the content, the output and 64 MiB plus the
# metadata, start to first answer and random-lookup requests
# per second beside a 10-file site, for a 100,200-file tile tree and a 1 GiB
# tree of mixed sizes; and the path index alone (build time for 100,000 and
# 1,000,000 entries, lookup cost beside a 10-entry site). A figure, not a
# test. Needs wrk (bash scripts/install-deps.sh --bench).
#
#   bash scripts/bench-large.sh [packer ...]
#
# Each packer is one product: a path ending in .exe runs under Wine, any
# other natively. Default: build/windows/sitepack.exe. Environment:
# BENCH_TREES (where the trees are generated and kept between runs),
# BENCH_MIXED_MIB (size of the mixed tree, default 1024), BENCH_SECONDS
# (each wrk run, default 5), BENCH_ONLY (tiles or mixed: one tree only),
# BENCH_PACKING_ONLY=1 (packing figures alone, no serving).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packers=("$@")
[ ${#packers[@]} -eq 0 ] && packers=("$root/build/windows/sitepack.exe")
uses_wine=false
for packer in "${packers[@]}"; do
  [ -f "$packer" ] || { echo "missing: $packer (bash scripts/build.sh)" >&2; exit 1; }
  case "$packer" in *.exe) uses_wine=true ;; esac
done
for tool in wrk python3 tar /usr/bin/time cmake; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/install-deps.sh --bench)" >&2; exit 1; }
done

out=$root/build/bench-large
mkdir -p "$out"

if $uses_wine; then
  command -v wine >/dev/null || { echo "missing: wine" >&2; exit 1; }
  export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-large-wineprefix}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || true
  # A server that stays up between runs, so that every program start meets a
  # running one, as it would on a machine where Wine is in use.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
fi

# The index benchmark is a target of each build, made from the same library
# as the product (with the product's flags, assertions included).
echo "== path index (native)"
cmake --build "$root/build/native" --target index_bench -j2 >/dev/null
"$root/build/native/index_bench"
if $uses_wine; then
  echo "== path index (Windows, under Wine)"
  cmake --build "$root/build/windows" --target index_bench -j2 >/dev/null
  wine "$root/build/windows/index_bench.exe"
fi

echo "== large sites"
python3 bench/large_sites.py --trees "${BENCH_TREES:-/tmp/sitepack-bench-large}" \
  --mixed-mib "${BENCH_MIXED_MIB:-1024}" --seconds "${BENCH_SECONDS:-5}" ${BENCH_ONLY:+--only "$BENCH_ONLY"} \
  ${BENCH_PACKING_ONLY:+--packing-only} \
  "${packers[@]}"
