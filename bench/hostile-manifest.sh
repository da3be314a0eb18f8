#!/usr/bin/env bash
# The update check against hostile download servers on loopback HTTPS: a "latest.json" that is one
# string never ending (as fast as it is taken, and one byte every 10 ms) and a 60,000-byte string
# never closed. For each: the check's answer time, its peak memory beside the same driver's idle
# size (a check answered 404), and the length of the answer. The bars: an answer within the
# 5-second limit plus one second, a peak less than 8 MiB above idle, an answer under 1 KiB.
#
#   bench/hostile-manifest.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/tools/fennow-cli
server=$build/bench/update/hostile_manifest_server
[[ -x $cli && -x $server ]] || { echo "build $cli and $server first" >&2; exit 1; }
for tool in openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh)" >&2; exit 1; }
done

source bench/loopback-tls.sh
make_loopback_scratch

start_loopback_server "$server"

# Prints "seconds peak_kib answer_bytes" for one check against the downloads area $1.
check() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$cli" check_for_update --base-url "https://127.0.0.1:$port/downloads/$1/" \
    --ca-file "$scratch/ca.pem" >"$scratch/answer" 2>/dev/null || true
  echo "$(cat "$scratch/time") $(wc -c <"$scratch/answer")"
}
read -r _ idle_kib _ < <(check missing)
status=0
echo "update check against hostile servers on 127.0.0.1 (idle driver: $((idle_kib / 1024)) MiB)"
for kind in flood trickle long; do
  read -r seconds peak_kib bytes < <(check "$kind")
  awk -v kind="$kind" -v s="$seconds" -v peak="$peak_kib" -v idle="$idle_kib" -v bytes="$bytes" 'BEGIN {
    above = (peak - idle) / 1024
    ok = s <= 6 && above < 8 && bytes < 1024
    printf "%-8s answer after %5.2f s (bar <= 6), peak %.1f MiB above idle (bar < 8), answer %d bytes (bar < 1024): %s\n",
      kind, s, above, bytes, ok ? "met" : "MISSED"
    exit ok ? 0 : 1 }' || status=1
  echo "         $(head -c 200 "$scratch/answer")"
done
exit $status
