#!/usr/bin/env bash
# Peak memory of a batch of big pictures: eight 14000x14000 photo-like JPEGs (quality 85) through
# fennow-cli's four workers, JPEG out at quality 80, no resize, into an empty folder. Prints one JSON
# line per run: seconds, peak RSS, results.
# Usage: bench/batch-memory-budget.sh [CLI] [LIMIT...]
#   CLI    the fennow-cli to run (default: this tree's release build, built first)
#   LIMIT  each also runs inside a memory cgroup of that size (e.g. 8G), as on a smaller machine; the
#          group is made under this shell's own one (cgroup v1 memory or v2) and removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-}
shift || true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target big_picture $([[ -z "$cli" ]] && echo fennow-cli) >/dev/null
cli=$(realpath "${cli:-build/tools/fennow-cli}")

work=$(realpath -m bench/out/budget)
mkdir -p "$work/in"
[[ -s "$work/big.jpg" ]] || build/bench/big_picture 14000 14000 "$work/big.jpg" 85
for i in 1 2 3 4 5 6 7 8; do cp -f "$work/big.jpg" "$work/in/big-$i.jpg"; done
python3 - "$work" >"$work/args.json" <<'PY'
import json, sys
work = sys.argv[1]
print(json.dumps({
    "items": [{"path": f"{work}/in/big-{i}.jpg", "root": None} for i in range(1, 9)],
    "options": {"format": "jpeg", "quality": 80, "targetBytes": None, "resize": {"mode": "none"},
                "metadata": "keepAll", "background": "#ffffff"},
    "output": {"outputDir": f"{work}/out", "suffix": "", "conflict": "rename", "preserveStructure": False,
               "keepModifiedTime": False}}))
PY

# A child of this shell's memory group with the given limit; prints its folder.
make_group() {
  local limit=$1 v1 v2 dir
  v1=$(sed -n 's/^[0-9]*:[^:]*\bmemory\b[^:]*:\(.*\)$/\1/p' /proc/self/cgroup)
  v2=$(sed -n 's/^0::\(.*\)$/\1/p' /proc/self/cgroup)
  if [[ -n "$v1" && -d "/sys/fs/cgroup/memory$v1" ]]; then
    dir="/sys/fs/cgroup/memory${v1%/}/fennow-bench-$$"
    mkdir "$dir" && echo "$limit" >"$dir/memory.limit_in_bytes"
  elif [[ -n "$v2" && -f "/sys/fs/cgroup${v2%/}/memory.max" ]]; then
    dir="/sys/fs/cgroup${v2%/}/fennow-bench-$$"
    mkdir "$dir" && echo "$limit" >"$dir/memory.max"
  else
    echo "no writable memory cgroup for a limit" >&2
    return 1
  fi
  echo "$dir"
}

run() {
  local limit=$1 group=""
  rm -rf "$work/out"
  sync
  local start end status=0
  start=$(date +%s.%N)
  if [[ -n "$limit" ]]; then
    group=$(make_group "$limit")
    sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$group" \
      /usr/bin/time -v -o "$work/time.txt" "$cli" process_images "$work/args.json" >"$work/log.txt" || status=$?
  else
    /usr/bin/time -v -o "$work/time.txt" "$cli" process_images "$work/args.json" >"$work/log.txt" || status=$?
  fi
  end=$(date +%s.%N)
  local group_peak=""
  if [[ -n "$group" ]]; then
    group_peak=$(cat "$group/memory.max_usage_in_bytes" 2>/dev/null || cat "$group/memory.peak" 2>/dev/null || true)
    rmdir "$group"
  fi
  python3 - "$limit" "$status" "$work/log.txt" "$work/time.txt" "$start" "$end" "$group_peak" <<'PY'
import json, re, sys
limit, status, log, timing, start, end, group_peak = sys.argv[1:]
lines = open(log).read().splitlines()
answer = json.loads(lines[-1]) if lines else {}
results = answer.get("ok", {}).get("results", [])
text = open(timing).read()
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
signal = re.search(r"Command terminated by signal (\d+)", text)
run = {"limit": limit or None, "exit": int(status), "killedBySignal": int(signal.group(1)) if signal else None,
       "images": len(results), "done": sum(r["status"] == "done" for r in results),
       "errors": sorted({r.get("errorCode") for r in results if r["status"] != "done"}),
       "seconds": round(float(end) - float(start), 1), "maxRssMiB": round(rss / 1024)}
if group_peak:
    run["groupPeakMiB"] = round(int(group_peak) / 2**20)
print(json.dumps(run))
PY
}

run ""
for limit in "$@"; do run "$limit"; done
