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
  # The web process of a program that ended at once outlives it by some seconds, writing its shader
  # cache meanwhile.
  local tries
  for tries in $(seq 20); do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.5
  done
  echo "harness: $work is still in use; left in place" >&2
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

# Fails the sourcing script with what the log of the failed step says.
harness_fail() {
  echo "harness: $1" >&2
  [[ -n ${2:-} && -s $2 ]] && sed 's/^/  | /' "$2" | tail -n 20 >&2
  exit 2
}

# Xvfb picks a free display itself and writes its number once it takes connections.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
harness_pids+=($!)
harness_xvfb=$!
harness_until=$((SECONDS + 30))
while ((SECONDS < harness_until)); do
  [[ -s $work/display ]] && break
  kill -0 "$harness_xvfb" 2>/dev/null || harness_fail "Xvfb ended before it took connections" "$work/xvfb.log"
  sleep 0.1
done
harness_display=:$(head -n 1 "$work/display")
[[ $harness_display =~ ^:[0-9]+$ ]] || harness_fail "Xvfb gave no display within 30 s" "$work/xvfb.log"

# True when the process holds a listening TCP socket on the port: the driver that answers is ours.
harness_listens() {
  local inodes inode
  inodes=$(awk -v port="$(printf '%04X' "$2")" '$4 == "0A" && $2 ~ (":" port "$") { print $10 }' /proc/net/tcp /proc/net/tcp6)
  for inode in $inodes; do
    [[ -n $(find "/proc/$1/fd" -lname "socket:\[$inode\]" -print -quit 2>/dev/null) ]] && return 0
  done
  return 1
}

# The driver takes the port it is given; another program may take it first, and then the driver
# ends at once saying so: start it again on another port.
harness_driver=
for harness_attempt in $(seq 10); do
  harness_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  # The driver starts the program with its own environment: a fresh data folder, no session bus
  # (showing in a folder falls back to xdg-open), and the test switch.
  env DISPLAY="$harness_display" HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
    XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS=disabled: \
    PATH="$work/bin:$PATH" FENNOW_AUTOMATION=1 LANG=C.UTF-8 \
    WebKitWebDriver --port="$harness_port" >"$work/driver.log" 2>&1 &
  harness_pids+=($!)
  harness_driver=$!
  driver_url=http://127.0.0.1:$harness_port
  harness_until=$((SECONDS + 30))
  while ((SECONDS < harness_until)); do
    if ! kill -0 "$harness_driver" 2>/dev/null; then
      grep -q "Unable to listen" "$work/driver.log" || harness_fail "WebKitWebDriver ended" "$work/driver.log"
      echo "harness: port $harness_port was taken (attempt $harness_attempt), trying another" >&2
      harness_driver=
      break
    fi
    curl -sf --max-time 2 "$driver_url/status" >/dev/null 2>&1 && harness_listens "$harness_driver" "$harness_port" && break 2
    sleep 0.1
  done
  [[ -n $harness_driver ]] && harness_fail "WebKitWebDriver did not answer on port $harness_port within 30 s" "$work/driver.log"
done
[[ -n $harness_driver ]] || harness_fail "WebKitWebDriver found no free port in 10 attempts" "$work/driver.log"
