#!/usr/bin/env bash
# Our Lanczos3 shrink (4032x3024 -> 2048x1536, RGB and RGBA) beside libvips' `vips resize --kernel
# lanczos3` on the very same pixels, both on one thread, and the ratio of their times.
#
#   bench/resize-vs-vips.sh [build-dir] [runs]
#
# Fairness: vips reads its input from its own .v format (memory-mapped, no decode), writes a .v file
# to a memory file system, and its own timing (--vips-progress) is used, which leaves out its start-up;
# a plain crop to the same output size is shown beside it as the floor of that I/O.
# At this ratio vips does no box pre-shrink (its default gap of 2 only acts from a 4x reduction), so it
# is Lanczos3 on both axes like ours. vips does not premultiply alpha in `vips resize`, so its RGBA
# figure does less work than ours. Needs libvips-tools: FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
bench=$build/bench/resize_bench
[[ -x $bench ]] || { echo "build $bench first (cmake --build $build --target resize_bench)" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips is missing (FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/dev/shm}/resize-vs-vips.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VIPS_CONCURRENCY=1

ours=$("$bench" --runs "$runs" --write-inputs "$scratch")
vips copy "$scratch/rgb.ppm" "$scratch/RGB.v"
vips copy "$scratch/alpha.pgm" "$scratch/alpha.v"
vips bandjoin "$scratch/RGB.v $scratch/alpha.v" "$scratch/RGBA.v"
rm -f "$scratch"/*.ppm "$scratch"/*.pgm "$scratch/alpha.v"

# Median of `runs` runs (after one warm-up) of vips' own time for the operation, in milliseconds:
# from the start to the end of computing and writing the output, without start-up.
vips_ms() {
  local times=() t
  "$@" --vips-progress >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    t=$("$@" --vips-progress 2>&1 | tr '\r' '\n' | sed -n 's/.*done in \([0-9.]*\)s.*/\1/p' | tail -n1)
    [[ -n $t ]] || { echo "no timing from: $*" >&2; exit 1; }
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]*1000}'
}

scale=$(awk 'BEGIN {printf "%.17g", 2048/4032}')
echo "$ours"
echo "$(vips --version | head -n1), VIPS_CONCURRENCY=1, vips' own time, median of $runs runs"
for layout in RGB RGBA; do
  theirs=$(vips_ms vips resize "$scratch/$layout.v" "$scratch/out.v" "$scale" --kernel lanczos3)
  size=$(vipsheader -f width "$scratch/out.v")x$(vipsheader -f height "$scratch/out.v")
  [[ $size == 2048x1536 ]] || { echo "vips made $size instead of 2048x1536" >&2; exit 1; }
  copy=$(vips_ms vips crop "$scratch/$layout.v" "$scratch/out.v" 0 0 2048 1536)
  our_ms=$(awk -v l="$layout" '$1 == l {for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1)}' <<<"$ours")
  awk -v l="$layout" -v t="$theirs" -v c="$copy" -v o="$our_ms" 'BEGIN {
    printf "%-5s vips %.1f ms (%.1f source MP/s; a plain crop to the same size takes %.1f ms) | ours %.1f ms (%.1f source MP/s) | vips/ours %.2f\n",
      l, t, 4032 * 3024 / 1e3 / t, c, o, 4032 * 3024 / 1e3 / o, t / o }'
done
