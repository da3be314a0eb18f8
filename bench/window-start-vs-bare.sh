#!/usr/bin/env bash
# Cold start to first paint and idle memory of the program beside a bare WebKitGTK window showing a
# one-line page, in the same run, under a virtual display:
#   bash bench/window-start-vs-bare.sh [BUILD_DIR] [RUNS]
# First paint: from the start of main to the page's first painted frame, as each program reports it.
# Idle memory: the summed PSS of the program and every process it started, 3 s after the first paint.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" "$@"
fi
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 FENNOW_AUTOMATION=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# PSS in KiB of a process and all its descendants.
tree_pss() {
  local total=0 pid
  for pid in $(pstree -p -T "$1" | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)))
  done
  echo "$total"
}

measure() {  # name binary pattern
  local name=$1 binary=$2 pattern=$3 i
  local paints=() memories=()
  for ((i = 0; i < runs; i++)); do
    "$binary" 2>"$work/err" &
    local pid=$!
    for _ in $(seq 200); do grep -q "$pattern" "$work/err" && break; sleep 0.05; done
    paints+=("$(grep -o "$pattern [0-9.]*" "$work/err" | awk '{print $NF}')")
    sleep 3
    memories+=("$(tree_pss "$pid")")
    kill "$pid"; wait "$pid" 2>/dev/null || true
  done
  local paint memory
  paint=$(printf '%s\n' "${paints[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  memory=$(printf '%s\n' "${memories[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1024}')
  echo "$name: first paint ${paint} ms (median of $runs), idle PSS ${memory} MiB"
}

measure "fennow    " "$build/src/shell/fennow" "first paint"
measure "bare view " "$build/bench/shell/bare_webview" "first paint"
