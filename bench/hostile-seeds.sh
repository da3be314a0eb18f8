#!/usr/bin/env bash
# Every seed of the fuzz corpus and every kept crasher through probe and load in the release build,
# beside the 13 MP photo's decode in the same run. Prints the slowest unit and the largest peak
# memory above the RSS before it, and checks the goal: no file under 64 KiB takes more than a tenth
# of the photo's decode time or more than 64 MiB.
#   bench/hostile-seeds.sh [build-dir] [more files or folders...]
# Crashers are read from BUILD/fuzz-artifacts/ and from BUILD-fuzz/fuzz-long/*/artifacts/ when present.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
photo=bench/out/photo-13mp.jpg
[[ -s $photo ]] || bash bench/make-fixtures.sh >/dev/null
[[ -x $build/bench/hostile_bench ]] || cmake --build "$build" --target hostile_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
mapfile -t files < <(find fuzz/seeds "$build"/fuzz-artifacts "$build"-fuzz/fuzz-long/*/artifacts "$@" -type f \
  ! -name '*.md' 2>/dev/null | sort)
# The photo first (warm) and again last; the better of its two runs counts.
"$build/bench/hostile_bench" "$photo" "${files[@]}" "$photo" >"$out"
python3 - "$out" "$photo" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
photo = [r for r in rows if r["path"] == sys.argv[2]]
units = [r for r in rows if r["path"] != sys.argv[2]]
photo_ms = min(r["ms"] for r in photo)
small = [r for r in units if r["bytes"] < 64 * 1024]
slowest = max(small, key=lambda r: r["ms"])
largest = max(small, key=lambda r: r["peakMiB"])
print(f"photo 13 MP decode: {photo_ms:.1f} ms, peak {max(r['peakMiB'] for r in photo):.0f} MiB")
print(f"{len(units)} units ({len(small)} under 64 KiB)")
print(f"slowest: {slowest['ms']:.1f} ms ({slowest['ms'] / photo_ms:.2f} of the photo) {slowest['path']}: {slowest['answer']}")
print(f"largest: {largest['peakMiB']:.1f} MiB {largest['path']}: {largest['answer']}")
over = [r for r in small if r["ms"] > photo_ms / 10 or r["peakMiB"] > 64]
for r in sorted(over, key=lambda r: -r["ms"]):
    print(f"  over the goal: {r['ms']:.1f} ms {r['peakMiB']:.1f} MiB {r['path']}: {r['answer']}")
print("goal met" if not over else f"goal missed by {len(over)} units")
PY
