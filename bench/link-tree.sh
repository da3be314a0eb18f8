#!/usr/bin/env bash
# Expanding a tree of branching folder links: folders L00 .. LN, each holding one photo, every one
# but the last also two links `a` and `b` to the next, given to expand_paths as L00. No link leads
# back to an ancestor, yet folder Lk is reachable by 2^k paths. Prints one JSON line per depth: seconds,
# peak RSS and entries listed.
# Usage: bench/link-tree.sh [CLI] [LEVELS...]   (default levels: 14 18)
#   CLI  the fennow-cli to run (default: this tree's release build, built first)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-}
shift || true
levels=("$@")
[[ ${#levels[@]} -gt 0 ]] || levels=(14 18)
if [[ -z "$cli" ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target fennow-cli >/dev/null
fi
cli=$(realpath "${cli:-build/tools/fennow-cli}")

for n in "${levels[@]}"; do
  work=$(realpath -m "bench/out/link-tree-$n")
  rm -rf "$work"
  mkdir -p "$work"
  for ((i = 0; i <= n; i++)); do
    level=$(printf 'L%02d' "$i")
    mkdir -p "$work/$level"
    # A few bytes are enough: the walk only probes the header.
    printf '\xff\xd8\xff\xe0' >"$work/$level/photo.jpg"
    if ((i < n)); then
      next=$(printf 'L%02d' "$((i + 1))")
      ln -s "../$next" "$work/$level/a"
      ln -s "../$next" "$work/$level/b"
    fi
  done
  printf '{"paths":["%s/L00"]}' "$work" >"$work/args.json"
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$cli" expand_paths "$work/args.json" >"$work/answer.json" || true
  end=$(date +%s.%N)
  entries=$(python3 -c 'import json,sys
line = open(sys.argv[1]).read().splitlines()[-1]
answer = json.loads(line)
print(len(answer["ok"]) if "ok" in answer else json.dumps(answer))' "$work/answer.json")
  printf '{"levels":%d,"seconds":%.2f,"peakRssKiB":%d,"entries":%s}\n' "$n" "$(echo "$end - $start" | bc)" \
    "$(tail -1 "$work/rss")" "$entries"
  rm -rf "$work"
done
