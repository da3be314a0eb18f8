#!/usr/bin/env bash
# The whole road in the real window: a virtual display, WebKitWebDriver, a fresh data folder, a
# recording xdg-open on PATH, a folder of photos with one broken file, then e2e/whole-road.mjs.
#   bash ui/e2e/run.sh [path/to/fennow] [screenshot-folder]
# Needs: xvfb, webkit2gtk-driver (scripts/install-deps.sh), ImageMagick's convert (FENNOW_BENCH_DEPS=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
binary=$(realpath "${1:-$root/build/src/shell/fennow}")
shots=$(realpath -m "${2:-/tmp/fennow-road}")
convert=/usr/bin/convert
for tool in Xvfb WebKitWebDriver node "$convert"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[[ -x $binary ]] || { echo "no program at $binary (build it first)" >&2; exit 2; }

work=$(mktemp -d /tmp/fennow-road.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Photos: one phone-sized picture drawn once, copied under several names, and a file that looks
# like a JPEG but cannot be decoded.
mkdir -p "$work/photos" "$work/bin" "$work/home" "$work/run"
chmod 700 "$work/run"
"$convert" -seed 7 -size 1008x756 plasma:fractal -resize '4032x3024!' -blur 0x1 \
  -seed 7 -attenuate 0.3 +noise Gaussian -quality 92 "$work/photo.jpg"
for n in 01 02 03 04 05 06 07 08 09 10 11; do cp "$work/photo.jpg" "$work/photos/photo-$n.jpg"; done
{ printf '\xff\xd8\xff\xe0'; head -c 4000 /dev/urandom; } > "$work/photos/broken.jpg"

# Opening a file or folder is recorded instead of done.
cat > "$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> "$work/xdg-open.log"
SCRIPT
chmod +x "$work/bin/xdg-open"

display=
for n in $(seq 70 99); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=:$n; break; fi
done
[[ -n $display ]] || { echo "no free display" >&2; exit 2; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
# The driver starts the program with its own environment: a fresh data folder, no session bus
# (showing in a folder falls back to xdg-open), and the test switch.
env DISPLAY="$display" HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS=disabled: \
  PATH="$work/bin:$PATH" FENNOW_AUTOMATION=1 LANG=C.UTF-8 \
  WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$port/status" >/dev/null 2>&1 && break
  sleep 0.1
done

node "$here/whole-road.mjs" "http://127.0.0.1:$port" "$binary" "$work" "$shots"
