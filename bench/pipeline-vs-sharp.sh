#!/usr/bin/env bash
# Main road (13 MP phone JPEG → long edge 2048, JPEG q80, EXIF kept, one thread): ours beside sharp.
set -euo pipefail
cd "$(dirname "$0")/.."
FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh
photo=${1:-bench/out/photo-13mp.jpg}
[[ -f "$photo" ]] || bash bench/make-fixtures.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target pipeline_bench >/dev/null
ours=$(build/bench/pipeline_bench "$photo" 2048 80 7 204800)
ours_batch_heap=$(build/bench/pipeline_bench --batch-heap "$photo" 2048 80 7 204800 | sed -n 1p)
theirs=$(node bench/node/main-road.mjs "$photo" 2048 80 7)
echo "$ours"
echo "$ours_batch_heap"
echo "$theirs"
python3 - "$ours" "$ours_batch_heap" "$theirs" <<'PY'
import json, sys
ours = json.loads(sys.argv[1].splitlines()[0]); tuned = json.loads(sys.argv[2]); sharp = json.loads(sys.argv[3])
print(json.dumps({"timeRatio": round(ours["medianMs"] / sharp["medianMs"], 3),
                  "timeRatioBatchHeap": round(tuned["medianMs"] / sharp["medianMs"], 3),
                  "sizeRatio": round(ours["outputBytes"] / sharp["outputBytes"], 4)}))
PY
