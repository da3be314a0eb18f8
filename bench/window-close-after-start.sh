#!/usr/bin/env bash
# Closing the window right after Start on a big queue of photos: N names of one photo (hard links),
# added with the folder dialog, Start clicked, and the program sent SIGTERM (which takes the window's
# close path) D ms later. Once with a 4000x3000 photo and once with a 640x480 one. Prints one JSON
# line per run: the outputs written after the signal, the seconds until the program had ended, and
# the ".part" files it left.
# Usage: bench/window-close-after-start.sh [N] [DELAY-MS...]      (default 100000; 0 30 50 60 120)
# FENNOW_BENCH_PROGRAM / FENNOW_BENCH_CLI run other builds (an older tree, for a before figure).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100000}
shift || true
delays=("$@")
[[ ${#delays[@]} -gt 0 ]] || delays=(0 30 50 60 120)
source bench/window-programs.sh

node bench/window-close-after-start.mjs "$driver_url" "$program" "$cli" "$work" "$count" "${delays[@]}"
