#!/usr/bin/env bash
# The batch through the real window beside the command-line driver in the same run (32 copies of
# the 13 MP phone photo, long edge 2048, JPEG quality 80, EXIF kept, 4 workers), and the preview of
# that photo in the window beside the engine's time for the same work.
# Usage: bench/window-vs-cli.sh [COPIES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh
copies=${1:-32}
rounds=${2:-3}
photo=bench/out/photo-13mp.jpg
[[ -f "$photo" ]] || bash bench/make-fixtures.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j4 --target fennow fennow-cli preview_bench >/dev/null
source ui/e2e/harness.sh

mkdir -p "$work/photos"
for ((i = 1; i <= copies; i++)); do cp "$photo" "$work/photos/photo-$(printf %02d "$i").jpg"; done
sync
node ui/e2e/bench-window.mjs "$driver_url" "$(realpath build/src/shell/fennow)" "$(realpath build/tools/fennow-cli)" "$work" "$rounds"
build/bench/preview_bench "$work/photos/photo-01.jpg" 5
