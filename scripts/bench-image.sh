#!/usr/bin/env bash
# The container image's cost: packing a tree with --image beside packing it
# alone, and the archive step alone (--image time less packing time) beside
# what the same work takes with the system's tools: `tar cf` of the pod
# followed by `sha256sum` of that tar (the archive reads the pod twice,
# once to hash the layer and once to copy it). A figure, not a test; the
# native product only (the image holds the Linux pod).
#
#   bash scripts/bench-image.sh [packer]
#
# Default packer: build/native/sitepack. BENCH_MIB sets the tree's size
# (default 256), BENCH_RUNS the runs per figure (default 3, the best kept).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
packer=${1:-$root/build/native/sitepack}
[ -x "$packer" ] || { echo "missing: $packer (bash scripts/build.sh)" >&2; exit 1; }
mib=${BENCH_MIB:-256}
runs=${BENCH_RUNS:-3}

out=$root/build/bench-image
rm -rf "$out"
mkdir -p "$out/tree" "$out/work"
# Sixteen files of random bytes (not compressible, as images and fonts are).
for i in $(seq 1 16); do
  head -c $((mib * 1024 * 1024 / 16)) /dev/urandom >"$out/tree/file$i.bin"
done

# The best of $runs wall times of a command, in seconds.
best_of() {
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(best)
PY
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

cd "$out/work"
pack_only=$(best_of "$packer" "$out/tree")
pack_image=$(best_of "$packer" "$out/tree" --image site.tar)
cp site.tar first.tar
reference=$(best_of sh -c 'tar cf ref.tar sitepod && sha256sum ref.tar')
archive=$(python3 -c "import sys; print(float(sys.argv[1]) - float(sys.argv[2]))" "$pack_image" "$pack_only")
printf 'tree %d MiB, pod %d bytes, best of %d runs\n' "$mib" "$(stat -c %s sitepod)" "$runs"
printf 'pack with --image / pack alone:                  %s\n' "$(ratio "$pack_image" "$pack_only")"
printf 'archive step / (tar cf + sha256sum of the pod):  %s\n' "$(ratio "$archive" "$reference")"
cmp -s site.tar first.tar && echo "every pack, same archive bytes: yes" || echo "every pack, same archive bytes: NO"
