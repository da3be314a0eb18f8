#!/usr/bin/env bash
# Our JPEG encoder beside mozjpeg's own cjpeg, built from the same source tree, on the very same pixels
# of the 13-megapixel photo, with the library's sampling named explicitly (cjpeg otherwise picks 2x1
# from quality 80). The files must match byte for byte; the bars are a size within 0.5% and our time
# within 1.1x of cjpeg's.
#
#   bench/jpeg-vs-cjpeg.sh [build-dir] [runs] [quality]
#
# Fairness: our time is the encode alone, from pixels in memory; cjpeg's is its whole run (start-up,
# reading the 36 MB PPM from a memory file system, writing the file), a few milliseconds more.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
quality=${3:-80}
bench=$build/bench/encode_bench
cjpeg=$(ls -td "$build"/mozjpeg-ep-*/src/mozjpeg_ep-build/cjpeg 2>/dev/null | head -n 1 || true)
[[ -x $bench ]] || { echo "build $bench first (cmake --build $build --target encode_bench)" >&2; exit 1; }
[[ -x $cjpeg ]] || { echo "$cjpeg is missing: build $build first" >&2; exit 1; }
photo=bench/out/photo-13mp.jpg
[[ -s $photo ]] || bash bench/make-fixtures.sh >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/dev/shm}/jpeg-vs-cjpeg.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

sample=2x2
((quality >= 90)) && sample=1x1

# The runs alternate between the two, so that a change in machine load hits both alike. Ours: the
# median encode time inside one bench process (after its warm-up encode); cjpeg's: its wall time.
"$bench" --runs 1 --quality "$quality" --write-ppm "$scratch/photo.ppm" --write-jpeg "$scratch/ours.jpg" "$photo" >/dev/null
cjpeg_cmd=("$cjpeg" -quality "$quality" -sample "$sample" -outfile "$scratch/cjpeg.jpg" "$scratch/photo.ppm")
"${cjpeg_cmd[@]}"
our_times=() their_times=()
for ((i = 0; i < runs; i++)); do
  line=$("$bench" --runs 1 --quality "$quality" "$photo")
  our_times+=("$(awk '{for (i = 1; i <= NF; i++) if ($i == "median") {print $(i + 1); exit}}' <<<"$line")")
  start=$(date +%s%N)
  "${cjpeg_cmd[@]}"
  their_times+=("$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN {printf "%.1f", ns / 1e6}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
our_ms=$(median "${our_times[@]}")
theirs_ms=$(median "${their_times[@]}")
theirs_bytes=$(stat -c %s "$scratch/cjpeg.jpg")
echo "ours  q$quality: median ${our_ms} ms of ${our_times[*]}, bytes $(stat -c %s "$scratch/ours.jpg")"
echo "cjpeg -quality $quality -sample $sample: median ${theirs_ms} ms of ${their_times[*]}, bytes $theirs_bytes"
our_bytes=$(stat -c %s "$scratch/ours.jpg")
identical=no
cmp -s "$scratch/ours.jpg" "$scratch/cjpeg.jpg" && identical=yes
awk -v ob="$our_bytes" -v tb="$theirs_bytes" -v om="$our_ms" -v tm="$theirs_ms" -v same="$identical" 'BEGIN {
  size = ob / tb; time = om / tm
  printf "byte-identical %s | size ours/cjpeg %.4f (bar 0.995..1.005: %s) | time ours/cjpeg %.3f (bar <= 1.1: %s)\n",
    same, size, (size >= 0.995 && size <= 1.005) ? "met" : "MISSED", time, time <= 1.1 ? "met" : "MISSED"
  exit (same == "yes" && size >= 0.995 && size <= 1.005 && time <= 1.1) ? 0 : 1 }'
