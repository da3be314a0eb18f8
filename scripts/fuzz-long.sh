#!/usr/bin/env bash
# Long random fuzzing, outside CI: each target runs MINUTES on a corpus that grows between runs
# (BUILD/fuzz-long/<target>/corpus, started from fuzz/seeds/<target>/), JOBS targets at once.
# Nothing stops at a finding: crashes, slow units (above SLOW seconds) and units that allocate more
# than MALLOC_MB at once or grow past RSS_MB are kept in BUILD/fuzz-long/<target>/artifacts/. Each
# one worth replaying forever is made small and fast, then moves into fuzz/seeds/<target>/ under a
# name saying what it is (scripts/run-fuzzers.sh, CI's bounded stage, replays the seeds).
#   fuzz-long.sh BUILD MINUTES [JOBS] [TARGET...]      (every target by default)
# Build BUILD as scripts/test.sh's fuzz stage does (clang, -DFENNOW_FUZZ=ON).
set -euo pipefail
build=$(cd "$1" && pwd)
minutes=$2
jobs=${3:-2}
shift $(($# < 3 ? $# : 3))
slow=${SLOW:-2}
malloc_mb=${MALLOC_MB:-256}
rss_mb=${RSS_MB:-1536}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets=()
if (($#)); then
  for name in "$@"; do targets+=("$build/fuzz/$name"); done
else
  for target in "$build"/fuzz/fuzz_*; do [[ -x "$target" ]] && targets+=("$target"); done
fi

fuzz_one() {
  local target=$1 name work
  name=$(basename "$target")
  work="$build/fuzz-long/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  [[ -d "$source_dir/fuzz/seeds/${name#fuzz_}" ]] && cp -rn "$source_dir/fuzz/seeds/${name#fuzz_}"/. "$work/corpus"/
  # -fork keeps going past each finding; the time-out and the limits mark what must become cheap.
  (cd "$work/artifacts" && "$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((minutes * 60)) -max_len=65536 -timeout="$slow" -rss_limit_mb="$rss_mb" \
    -malloc_limit_mb="$malloc_mb" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/corpus" >"$work/log" 2>&1) || true
  echo "== $name: $(grep -c . <(ls "$work/artifacts")) artefacts, $(ls "$work/corpus" | wc -l) corpus units;" \
    "$(grep -E '^#[0-9]+' "$work/log" | tail -n 1)"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  fuzz_one "$target" &
done
wait
