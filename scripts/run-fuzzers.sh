#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a copy of its seed corpus.
set -euo pipefail
build=$1
seconds=$2
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
((${#targets[@]})) || { echo "no fuzz targets built"; exit 0; }
for target in "${targets[@]}"; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="fuzz/seeds/${name#fuzz_}"
  [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=0 "$corpus" 2>"$build/$name.log" || { tail -n 60 "$build/$name.log"; exit 1; }
  tail -n 2 "$build/$name.log"
  rm -rf "$corpus"
done
