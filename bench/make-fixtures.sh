#!/usr/bin/env bash
# Makes the benchmark inputs under bench/out/ (never committed):
#   photo-13mp.jpg  a photo-like 4032x3024 JPEG with phone-like EXIF (Make, Model, GPS, dates, thumbnail)
#   photo-13mp.png  the same picture as an RGB PNG (decoders and encoders of lossless paths)
#   photo-13mp-portrait.jpg  the same JPEG tagged Orientation 6, as a phone held upright writes it
# Needs the bench-only packages: FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh
# Re-running keeps existing files; FORCE=1 remakes them.
set -euo pipefail
cd "$(dirname "$0")"
out=out
mkdir -p "$out"

# Prefer the distribution's ImageMagick over any wrapper earlier on PATH.
convert=convert
[[ -x /usr/bin/convert ]] && convert=/usr/bin/convert
command -v "$convert" >/dev/null || { echo "ImageMagick's convert is missing (FENNOW_BENCH_DEPS=1 scripts/install-deps.sh)" >&2; exit 1; }
command -v exiftool >/dev/null || { echo "exiftool is missing (libimage-exiftool-perl)" >&2; exit 1; }

photo=$out/photo-13mp.jpg
if [[ "${FORCE:-0}" == 1 || ! -s $photo ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # A fractal drawn small and scaled up gives smooth gradients and edges; light blur and sensor-like
  # noise make the DCT work like on a real phone photo (flat synthetic pictures decode unrealistically fast).
  "$convert" -seed 1303 -size 1344x1008 plasma:fractal -resize '4032x3024!' -blur 0x1.2 \
    -seed 1303 -attenuate 0.35 +noise Gaussian -depth 8 -colorspace sRGB "$tmp/photo.png"
  "$convert" "$tmp/photo.png" -strip -sampling-factor 2x2 -quality 92 "$tmp/photo.jpg"
  "$convert" "$tmp/photo.png" -resize 160x120 -strip -quality 80 "$tmp/thumb.jpg"
  exiftool -q -overwrite_original \
    -Make='Fennow Phone Co' -Model='Fennow Phone 12' -Software='PhoneOS 17.2' \
    -Orientation#=1 -XResolution=72 -YResolution=72 -ResolutionUnit=inches \
    -DateTimeOriginal='2024:05:18 14:32:07' -CreateDate='2024:05:18 14:32:07' -ModifyDate='2024:05:18 14:32:07' \
    -OffsetTimeOriginal='+02:00' -ExposureTime=1/120 -FNumber=1.8 -ISO=64 -FocalLength=5.1 \
    -FocalLengthIn35mmFormat=26 -LensModel='Back Camera 5.1mm f/1.8' -ExposureProgram='Program AE' \
    -Flash='Off, Did not fire' -WhiteBalance=Auto -ColorSpace=sRGB \
    -ExifImageWidth=4032 -ExifImageHeight=3024 \
    -GPSLatitude=48.858370 -GPSLatitudeRef=N -GPSLongitude=2.294481 -GPSLongitudeRef=E \
    -GPSAltitude=35.2 -GPSAltitudeRef='Above Sea Level' -GPSSpeed=0 -GPSSpeedRef#=K \
    -GPSImgDirection=123.4 -GPSImgDirectionRef=T -GPSDateStamp='2024:05:18' -GPSTimeStamp='12:32:05' \
    '-ThumbnailImage<='"$tmp/thumb.jpg" \
    "$tmp/photo.jpg"
  mv "$tmp/photo.jpg" "$photo"
  [[ -s $out/photo-13mp.png && "${FORCE:-0}" != 1 ]] || mv "$tmp/photo.png" "$out/photo-13mp.png"
fi
if [[ ! -s $out/photo-13mp.png ]]; then
  "$convert" "$photo" -strip "$out/photo-13mp.png"
fi
portrait=$out/photo-13mp-portrait.jpg
if [[ "${FORCE:-0}" == 1 || ! -s $portrait || $portrait -ot $photo ]]; then
  cp "$photo" "$portrait.tmp"
  exiftool -q -overwrite_original -Orientation#=6 "$portrait.tmp"
  mv "$portrait.tmp" "$portrait"
fi
ls -l "$out"/photo-13mp*
