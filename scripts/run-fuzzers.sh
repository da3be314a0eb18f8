#!/usr/bin/env bash
# Fuzzes each target for a bounded time on a copy of its seed corpus, as many targets at once as there
# are cores: the wall time is ceil(targets / cores) x SECONDS. Anything libFuzzer keeps (crashes, slow
# or oversized inputs) lands in BUILD/fuzz-artifacts/<target>/, never in the source tree; a kept input
# worth replaying forever moves into fuzz/seeds/<target>/ under a name saying what it is.
#   run-fuzzers.sh BUILD SECONDS [JOBS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-$(nproc)}
shopt -s nullglob
targets=()
for target in "$build"/fuzz/fuzz_*; do
  [[ -x "$target" ]] && targets+=("$target")
done
((${#targets[@]})) || { echo "no fuzz targets built"; exit 0; }
source_dir=$(pwd)

fuzz_one() {
  local target=$1 name corpus seeds artifacts status=0
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$source_dir/fuzz/seeds/${name#fuzz_}"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$artifacts"
  [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
  # Run from the artefact folder too: some libFuzzer reports ignore the prefix and use the working folder.
  (cd "$artifacts" && "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=0 "$corpus" >"$build/$name.log" 2>&1) || status=$?
  rm -rf "$corpus"
  if ((status)); then
    echo "== $name FAILED (artefacts in $artifacts)"
    tail -n 60 "$build/$name.log"
  else
    echo "== $name for ${seconds}s: $(tail -n 1 "$build/$name.log")"
  fi
  return "$status"
}

rm -f "$build"/fuzz_*.status
# Each run leaves its exit status in a file: the throttle below reaps jobs in any order.
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  (status=0; fuzz_one "$target" || status=$?; echo "$status" >"$build/$(basename "$target").status") &
done
wait
failed=0
for target in "${targets[@]}"; do
  [[ "$(cat "$build/$(basename "$target").status" 2>/dev/null)" == 0 ]] || failed=1
done
exit "$failed"
