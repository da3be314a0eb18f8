# Sourced by the window tests and benchmarks: a virtual display, WebKitWebDriver on a free port, a
# fresh data folder and a recording xdg-open, all ended on exit. Sets $work (a temporary folder),
# $driver_url and $opened_log.
# Needs: xvfb, webkit2gtk-driver (scripts/install-deps.sh) and node.
for tool in Xvfb WebKitWebDriver node curl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/fennow-window.XXXXXX)
harness_pids=()
harness_cleanup() {
  for pid in "${harness_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap harness_cleanup EXIT
mkdir -p "$work/bin" "$work/home" "$work/run"
chmod 700 "$work/run"

# Opening a file or folder is recorded instead of done.
opened_log=$work/xdg-open.log
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> "$opened_log"
SCRIPT
chmod +x "$work/bin/xdg-open"

harness_display=
for n in $(seq 70 99); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then harness_display=:$n; break; fi
done
[[ -n $harness_display ]] || { echo "no free display" >&2; exit 2; }
Xvfb "$harness_display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
harness_pids+=($!)

harness_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
# The driver starts the program with its own environment: a fresh data folder, no session bus
# (showing in a folder falls back to xdg-open), and the test switch.
env DISPLAY="$harness_display" HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS=disabled: \
  PATH="$work/bin:$PATH" FENNOW_AUTOMATION=1 LANG=C.UTF-8 \
  WebKitWebDriver --port="$harness_port" >"$work/driver.log" 2>&1 &
harness_pids+=($!)
driver_url=http://127.0.0.1:$harness_port
for _ in $(seq 50); do
  curl -sf "$driver_url/status" >/dev/null 2>&1 && break
  sleep 0.1
done
