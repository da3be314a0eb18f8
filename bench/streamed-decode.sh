#!/usr/bin/env bash
# The 13 MP photo (JPEG and PNG) decoded as it is, read whole, and padded with a sparse hole to
# 1.2 GB, streamed into its decoder through the 8 KiB buffer; one JSON line per file and road.
#   bench/streamed-decode.sh [BUILD_DIR]   (REPEAT=N runs each N times, the fastest counts)
# The photos come from bench/make-fixtures.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target decode_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for name in photo-13mp.jpg photo-13mp.png; do
  [[ -s bench/out/$name ]] || { echo "bench/out/$name is missing (bench/make-fixtures.sh)" >&2; exit 1; }
  cp "bench/out/$name" "$tmp/$name"
  cp "bench/out/$name" "$tmp/padded-$name"
  truncate -s 1200M "$tmp/padded-$name"  # sparse: no disk, and the decoders stop at the picture's end
  "$build/bench/decode_bench" --repeat "${REPEAT:-10}" "$tmp/$name" "$tmp/padded-$name"
done
