#!/usr/bin/env bash
# Decode time of the 13 MP phone JPEG through probe_format + load_image, beside libjpeg-turbo's own
# tjbench decode of the same file on the same machine (goal: within 1.2x), and the decoder's peak RSS
# in a fresh process beside 1.1x the decoded picture + 20 MB.
#   bench/decode-vs-tjbench.sh [build-dir]      (default: build; needs FENNOW_BENCH_DEPS=1 packages)
# Each side runs several rounds, interleaved so that both see the same machine load; the best round counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
photo=bench/out/photo-13mp.jpg
rounds=${ROUNDS:-5}
[[ -s $photo ]] || bash bench/make-fixtures.sh >/dev/null
command -v tjbench >/dev/null || { echo "tjbench is missing (libjpeg-turbo-progs: FENNOW_BENCH_DEPS=1 scripts/install-deps.sh)" >&2; exit 1; }
[[ -x $build/bench/decode_bench ]] || cmake --build "$build" --target decode_bench >/dev/null

json_number() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }

ours_best=""
tj_best=""
for ((round = 1; round <= rounds; round++)); do
  ours=$("$build/bench/decode_bench" --repeat 10 "$photo" | json_number ms)
  fps=$(tjbench "$photo" -nowrite -benchtime 2 -warmup 1 2>&1 | sed -n 's/.*Frame rate: *\([0-9.]*\).*/\1/p' | head -n 1)
  tj=$(awk -v f="$fps" 'BEGIN { printf "%.2f", 1000 / f }')
  echo "round $round: ours ${ours} ms, tjbench ${tj} ms"
  ours_best=$(awk -v a="$ours" -v b="${ours_best:-1e9}" 'BEGIN { print (a < b ? a : b) }')
  tj_best=$(awk -v a="$tj" -v b="${tj_best:-1e9}" 'BEGIN { print (a < b ? a : b) }')
done

# One decode in a fresh process: its peak RSS is what one worker needs for this photo.
line=$("$build/bench/decode_bench" "$photo")
width=$(echo "$line" | json_number width)
height=$(echo "$line" | json_number height)
rss_mib=$(echo "$line" | json_number peakRssMiB)

# The same photo tagged Orientation 6 (turned while decoding): time and peak RSS of its own process.
portrait=bench/out/photo-13mp-portrait.jpg
if [[ -s $portrait ]]; then
  portrait_ms=$("$build/bench/decode_bench" --repeat 10 "$portrait" | json_number ms)
  portrait_rss=$("$build/bench/decode_bench" "$portrait" | json_number peakRssMiB)
  echo "portrait (Orientation 6): ours ${portrait_ms} ms, peak RSS $(awk -v r="$portrait_rss" 'BEGIN { printf "%.1f", r * 1048576 / 1e6 }') MB"
fi

awk -v ours="$ours_best" -v tj="$tj_best" -v w="$width" -v h="$height" -v rss="$rss_mib" 'BEGIN {
  ratio = ours / tj
  decoded = w * h * 3
  budget = 1.1 * decoded + 20e6
  peak = rss * 1048576
  printf "time: ours %.2f ms, tjbench %.2f ms, ratio %.2f (goal <= 1.20): %s\n", ours, tj, ratio, ratio <= 1.2 ? "met" : "missed"
  printf "peak RSS: %.1f MB, budget %.1f MB (1.1 x %.1f MB decoded + 20 MB): %s\n", peak / 1e6, budget / 1e6, decoded / 1e6, peak <= budget ? "met" : "missed"
  printf "{\"oursMs\":%.2f,\"tjbenchMs\":%.2f,\"ratio\":%.3f,\"peakRssBytes\":%d,\"rssBudgetBytes\":%d}\n", ours, tj, ratio, peak, budget
}'
