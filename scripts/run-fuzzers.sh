#!/usr/bin/env bash
# Fuzzes each target for a fixed amount of work on a copy of its seed corpus: a fixed seed and a fixed
# number of runs per target (the table below), so the same tree and the same compiler fuzz the same
# units every time, however loaded the machine is. The time limit is only a backstop, far above what
# the runs need. As many targets run at once as there are jobs. Anything libFuzzer keeps (crashes,
# slow or oversized inputs) lands in BUILD/fuzz-artifacts/<target>/, never in the source tree; a kept
# input worth replaying forever moves into fuzz/seeds/<target>/ under a name saying what it is.
# Long random fuzzing, to find new seeds, is not this script's work.
#   run-fuzzers.sh BUILD [JOBS]
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
shopt -s nullglob

# target: seed runs. The runs take each target about half a minute on one core of an idle 2-core
# machine, fuzz_load about a minute and a half (every input goes through the decoders twice), the
# shell's hand-over and drop readers a few seconds; a target missing here gets the default. A unit
# taking a second or more is reported in the log.
declare -A plan=(
  [fuzz_bmp]="101 125000"
  [fuzz_exif]="102 90000"
  [fuzz_forms]="103 70000"
  [fuzz_heic]="107 15000"
  [fuzz_load]="104 6000"
  [fuzz_manifest]="105 30000"
  [fuzz_tiff]="106 75000"
  [fuzz_hand_over]="108 200000"
  [fuzz_drop_uris]="109 100000"
)
default_plan="100 20000"
backstop_seconds=900
unit_timeout=25

targets=()
for target in "$build"/fuzz/fuzz_*; do
  [[ -x "$target" ]] && targets+=("$target")
done
((${#targets[@]})) || { echo "no fuzz targets built"; exit 0; }
source_dir=$(pwd)
# Without address randomisation: libFuzzer feeds the operands of the compares it traces, pointers
# among them, back into its mutations, so with addresses that change from run to run the same seed
# can drift to other inputs. The corpus copy has a fixed path for the same reason: the command line
# sits on the stack.
fixed_addresses=(setarch "$(uname -m)" --addr-no-randomize)
if ! "${fixed_addresses[@]}" true 2>/dev/null; then
  echo "== address randomisation cannot be turned off here: runs with the same seed may differ"
  fixed_addresses=()
fi

fuzz_one() {
  local target=$1 name corpus seeds artifacts seed runs status=0 start=$SECONDS
  name=$(basename "$target")
  read -r seed runs <<<"${plan[$name]:-$default_plan}"
  corpus="$build/fuzz-corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  seeds="$source_dir/fuzz/seeds/${name#fuzz_}"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$artifacts"
  [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
  # Run from the artefact folder too: some libFuzzer reports ignore the prefix and use the working folder.
  # The corpus is never reloaded: a reload every second would make the runs depend on time.
  (cd "$artifacts" && "${fixed_addresses[@]}" "$target" -seed="$seed" -runs="$runs" -reload=0 -max_total_time="$backstop_seconds" \
    -max_len=65536 -rss_limit_mb=2048 -timeout="$unit_timeout" -report_slow_units=1 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$build/$name.log" 2>&1) || status=$?
  rm -rf "$corpus"
  if ((status)); then
    echo "== $name FAILED (artefacts in $artifacts)"
    tail -n 60 "$build/$name.log"
  else
    local done_runs slowest
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
    slowest=$(grep -o 'Slowest unit: [0-9]* s' "$build/$name.log" | tail -n 1)
    echo "== $name: seed $seed, ${done_runs:-?} of $runs runs in $((SECONDS - start))s${slowest:+, $slowest}"
    if [[ "${done_runs:-0}" -lt "$runs" ]]; then
      echo "== $name stopped at the ${backstop_seconds}s backstop before its runs were done"
      status=1
    fi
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
