#!/usr/bin/env bash
# A big queue through the real window beside the command-line driver on the same items: folders of
# N JPEG-looking files that fail at once (so the back end costs microseconds and the page's own work
# per event is what is timed), added with the folder dialog and run with the default settings.
# Prints, per size: the driver's seconds, the window's seconds from the start click until the
# results are drawn, the longest page script round trip during the run, and the web process's
# memory with the queue shown before Start and at its highest during the run.
# Usage: bench/window-big-queue.sh [N...]          (default 10000 50000 200000)
# FENNOW_BENCH_LIMIT=S stops a window run after S seconds (default 600) and reports how far it got;
# FENNOW_BENCH_PROGRAM / FENNOW_BENCH_CLI run other builds (an older tree, for a before figure);
# FENNOW_BENCH_SHOTS=DIR keeps screenshots of the queue during each run.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 50000 200000)
source bench/window-programs.sh

# One broken JPEG (a JPEG signature, then zeros), copied under every name: the probe lists it as a
# JPEG, the decoder refuses it at once.
{ printf "\xff\xd8\xff\xe0"; head -c 200 /dev/zero; } >"$work/broken.jpg"
status=0
for n in "${sizes[@]}"; do
  node bench/window-big-queue.mjs "$driver_url" "$program" "$cli" "$work" "$n" "${FENNOW_BENCH_LIMIT:-600}" \
    "${FENNOW_BENCH_SHOTS:-}" || status=1
  rm -rf "$work/queue-$n" "$work"/out-*
done
exit $status
