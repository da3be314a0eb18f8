#!/usr/bin/env bash
# The whole road in the real window (e2e/whole-road.mjs) on a folder of photos with one broken file,
# then the keyboard and axe-core road (e2e/access-road.mjs) on the same photos.
#   bash ui/e2e/run.sh [path/to/fennow] [screenshot-folder]
# FENNOW_ACCESS_SIZES=1 also keeps every view at three window sizes in both languages.
# Needs what harness.sh needs, and ImageMagick's convert (FENNOW_BENCH_DEPS=1 scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
binary=$(realpath "${1:-$root/build/src/shell/fennow}")
shots=$(realpath -m "${2:-/tmp/fennow-road}")
convert=/usr/bin/convert
[[ -x $binary ]] || { echo "no program at $binary (build it first)" >&2; exit 2; }
[[ -x $convert ]] || { echo "missing: ImageMagick's convert" >&2; exit 2; }
source "$here/harness.sh"

# One phone-sized picture drawn once and copied under several names, and a file that looks like a
# JPEG but cannot be decoded.
mkdir -p "$work/photos"
"$convert" -seed 7 -size 1008x756 plasma:fractal -resize '4032x3024!' -blur 0x1 \
  -seed 7 -attenuate 0.3 +noise Gaussian -quality 92 "$work/photo.jpg"
for n in 01 02 03 04 05 06 07 08 09 10 11; do cp "$work/photo.jpg" "$work/photos/photo-$n.jpg"; done
{ printf '\xff\xd8\xff\xe0'; head -c 4000 /dev/urandom; } >"$work/photos/broken.jpg"

# An animated GIF, which the queue lists as unsupported.
"$convert" -delay 20 -size 16x16 xc:red xc:blue "$work/moving.gif"

status=0
node "$here/whole-road.mjs" "$driver_url" "$binary" "$work" "$shots" || status=1
# The keyboard alone and axe-core over every view, on the same photos (repaired by the road).
node "$here/access-road.mjs" "$driver_url" "$binary" "$work" "$shots" ${FENNOW_ACCESS_SIZES:+--sizes} || status=1
exit $status
