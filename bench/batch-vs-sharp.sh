#!/usr/bin/env bash
# Batch throughput and peak memory, ours (fennow-cli, 4 workers) beside sharp (4 images in parallel,
# one libvips thread each), same settings: long edge 2048, JPEG quality 80, EXIF kept, into an empty folder.
# Two sets: 32 copies of the 13 MP phone photo, and a mixed folder of real test images.
# Usage: bench/batch-vs-sharp.sh [COPIES]
set -euo pipefail
cd "$(dirname "$0")/.."
FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh
copies=${1:-32}
photo=bench/out/photo-13mp.jpg
[[ -f "$photo" ]] || bash bench/make-fixtures.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target fennow-cli >/dev/null

work=bench/out/batch
rm -rf "$work"
mkdir -p "$work/photos" "$work/mixed"
for ((i = 1; i <= copies; i++)); do cp "$photo" "$work/photos/photo-$i.jpg"; done
# Real pictures of every input kind; the crafted crashers and bombs of the same folders stay out.
for f in /usr/share/go-1.19/src/image/testdata/* /usr/share/gocode/src/golang.org/x/image/testdata/* \
  /usr/libexec/installed-tests/gdk-pixbuf/{large.jpg,large.png,icc-profile.jpeg,icc-profile.png,dpi.jpeg,dpi.png,dpi.tiff,bug725582-testrotate.jpg}; do
  case "${f,,}" in
    *.jpg | *.jpeg | *.png | *.webp | *.bmp | *.tif | *.tiff | *.gif) [[ -f "$f" ]] && cp "$f" "$work/mixed/" ;;
  esac
done

# One set through both tools; prints one JSON line per tool.
run_set() {
  local name=$1 folder=$2
  local list="$work/$name.list"
  find "$(realpath "$folder")" -maxdepth 1 -type f | sort >"$list"
  python3 - "$list" "$(realpath "$work")/out-fennow-$name" >"$work/$name.args.json" <<'PY'
import json, sys
paths = open(sys.argv[1]).read().split()
print(json.dumps({
    "items": [{"path": p, "root": None} for p in paths],
    "options": {"format": "jpeg", "quality": 80, "targetBytes": None, "resize": {"mode": "longEdge", "pixels": 2048},
                "metadata": "keepAll", "background": "#ffffff"},
    "output": {"outputDir": sys.argv[2], "suffix": "", "conflict": "rename", "preserveStructure": False,
               "keepModifiedTime": False}}))
PY
  mkdir -p "$work/out-sharp-$name"
  sync
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/$name.fennow.time" build/tools/fennow-cli process_images "$work/$name.args.json" >"$work/$name.fennow.log"
  end=$(date +%s.%N)
  python3 - "$name" "$work/$name.fennow.log" "$work/$name.fennow.time" "$start" "$end" <<'PY'
import json, re, sys
name, log, timing, start, end = sys.argv[1:]
answer = json.loads(open(log).read().splitlines()[-1])
results = answer.get("ok", {}).get("results", [])
done = sum(r["status"] == "done" for r in results)
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(timing).read()).group(1))
seconds = float(end) - float(start)
print(json.dumps({"run": "fennow", "set": name, "images": len(results), "done": done, "errors": len(results) - done,
                  "seconds": round(seconds, 3), "imagesPerSecond": round(len(results) / seconds, 2), "maxRssMiB": round(rss / 1024, 1)}))
PY
  UV_THREADPOOL_SIZE=4 /usr/bin/time -v -o "$work/$name.sharp.time" \
    node bench/node/batch.mjs "$list" "$work/out-sharp-$name" 2048 80 4 >"$work/$name.sharp.log"
  python3 - "$name" "$work/$name.sharp.log" "$work/$name.sharp.time" <<'PY'
import json, re, sys
name, log, timing = sys.argv[1:]
run = json.loads(open(log).read().splitlines()[-1])
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(timing).read()).group(1))
run.update({"set": name, "imagesPerSecond": round(run["images"] / run["seconds"], 2), "maxRssMiB": round(rss / 1024, 1)})
print(json.dumps(run))
PY
}

run_set photos "$work/photos"
run_set mixed "$work/mixed"
