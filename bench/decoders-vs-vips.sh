#!/usr/bin/env bash
# BMP, TIFF and HEIC decoding of a 13 MP photo: ours (one decode per process) beside libvips decoding
# the same file to its pixel average (vips reads TIFF with libtiff, HEIC with libheif and BMP through
# ImageMagick). Wall time by hyperfine, peak memory by GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh
png=bench/out/photo-13mp.png
[[ -f "$png" ]] || bash bench/make-fixtures.sh
out=bench/out
[[ -f $out/photo-13mp.bmp ]] || /usr/bin/convert "$png" BMP3:$out/photo-13mp.bmp
[[ -f $out/photo-13mp.tif ]] || vips tiffsave "$png" $out/photo-13mp.tif
[[ -f $out/photo-13mp-lzw.tif ]] || vips tiffsave "$png" $out/photo-13mp-lzw.tif --compression lzw --predictor horizontal
[[ -f $out/photo-13mp.heic ]] || vips heifsave "$png" $out/photo-13mp.heic --compression hevc -Q 85
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target decoders_bench >/dev/null
for f in $out/photo-13mp.bmp $out/photo-13mp.tif $out/photo-13mp-lzw.tif $out/photo-13mp.heic; do
  echo "== $f"
  build/bench/decoders_bench "$f" 5
  hyperfine -N -w 1 -r 7 --export-json /tmp/fennow-decoders.json "build/bench/decoders_bench $f 1" "vips avg $f" >/dev/null
  python3 - /tmp/fennow-decoders.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(json.dumps({"oursMedianMs": round(r[0]["median"] * 1000, 1), "vipsMedianMs": round(r[1]["median"] * 1000, 1),
                  "timeRatio": round(r[0]["median"] / r[1]["median"], 3)}))
PY
  for cmd in "build/bench/decoders_bench $f 1" "vips avg $f"; do
    /usr/bin/time -f "{\"command\":\"$cmd\",\"peakRssMiB\":%M}" $cmd >/dev/null 2>/tmp/fennow-time.txt || true
    tail -n 1 /tmp/fennow-time.txt | awk -F'peakRssMiB\":' '{split($2,a,"}"); printf "%s\"peakRssMiB\":%.1f}\n", $1, a[1]/1024}'
  done
done
