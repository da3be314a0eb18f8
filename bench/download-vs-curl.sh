#!/usr/bin/env bash
# Our installer download beside curl -o followed by sha256sum, on the same installer served over
# HTTPS on the loopback interface. Ours: the driver's download_update, which streams into the partial
# file with SHA-256, sends a progress event per piece (printed, to a file) and renames the verified
# file. Theirs: curl writing the file, then sha256sum reading it back. The bars: our time at most 1.1x
# theirs, and our peak memory less than 16 MiB above the driver's idle size (the same driver refusing
# a manifest before any transfer).
#
#   bench/download-vs-curl.sh [build-dir] [runs] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
mib=${3:-100}
cli=$build/tools/fennow-cli
server=$build/bench/update/https_file_server
[[ -x $cli && -x $server ]] || { echo "build $cli and $server first" >&2; exit 1; }
for tool in curl sha256sum openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh)" >&2; exit 1; }
done

# On disk, like a real updates folder.
source bench/loopback-tls.sh
make_loopback_scratch "$PWD/$build"

installer=$scratch/installer.bin
head -c $((mib * 1024 * 1024)) /dev/urandom >"$installer"
digest=$(sha256sum "$installer" | cut -d' ' -f1)
bytes=$(stat -c %s "$installer")

start_loopback_server "$server" /downloads/installer.AppImage "$installer"
base=https://127.0.0.1:$port/downloads/
url=${base}installer.AppImage

manifest() {
  printf '{"manifest":{"schema":1,"version":"9.9.9","platform":"linux-x86_64","url":"%s","sha256":"%s","bytes":%s,"publishedAt":"now"}}' \
    "$url" "$digest" "$1"
}
manifest "$bytes" >"$scratch/download.json"
manifest 0 >"$scratch/refused.json"
export XDG_DATA_HOME=$scratch/data
ours=("$cli" download_update --base-url "$base" --ca-file "$scratch/ca.pem" "$scratch/download.json")
ours_installer=$XDG_DATA_HOME/com.fennow.app/updates/Fennow-update-9.9.9.AppImage

# Peak memory (KiB): idle, then one download.
idle_kib=$(/usr/bin/time -f %M "$cli" download_update "$scratch/refused.json" 2>&1 >/dev/null | tail -1)
peak_kib=$(/usr/bin/time -f %M "${ours[@]}" 2>&1 >/dev/null | tail -1)
cmp -s "$installer" "$ours_installer" || { echo "our download differs from the installer" >&2; exit 1; }

now_ms() { date +%s%N | awk '{printf "%.1f", $1 / 1e6}'; }
our_times=() their_times=() curl_times=()
for ((i = 0; i < runs; i++)); do
  rm -f "$ours_installer" "$scratch/curl.bin"
  sync
  start=$(now_ms)
  "${ours[@]}" >"$scratch/ours.log"
  our_times+=("$(awk -v a="$start" -v b="$(now_ms)" 'BEGIN {printf "%.1f", b - a}')")
  tail -1 "$scratch/ours.log" | grep -q '^{"ok":' || { echo "our download failed: $(tail -1 "$scratch/ours.log")" >&2; exit 1; }
  rm -f "$ours_installer"
  sync
  start=$(now_ms)
  curl -s --cacert "$scratch/ca.pem" -o "$scratch/curl.bin" "$url"
  middle=$(now_ms)
  sum=$(sha256sum "$scratch/curl.bin" | cut -d' ' -f1)
  end=$(now_ms)
  their_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')")
  curl_times+=("$(awk -v a="$start" -v b="$middle" 'BEGIN {printf "%.1f", b - a}')")
  [[ $sum == "$digest" ]] || { echo "curl's download differs from the installer" >&2; exit 1; }
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
our_ms=$(median "${our_times[@]}")
their_ms=$(median "${their_times[@]}")
echo "installer: $mib MiB over HTTPS on 127.0.0.1, $runs runs"
echo "ours  download_update (SHA-256, events, writes, rename): median ${our_ms} ms of ${our_times[*]}"
echo "curl -o + sha256sum:                                    median ${their_ms} ms of ${their_times[*]}"
echo "  of which curl -o alone:                               median $(median "${curl_times[@]}") ms of ${curl_times[*]}"
awk -v om="$our_ms" -v tm="$their_ms" -v idle="$idle_kib" -v peak="$peak_kib" 'BEGIN {
  time = om / tm; above = (peak - idle) / 1024
  printf "time ours/theirs %.3f (bar <= 1.1: %s) | peak %.1f MiB, idle %.1f MiB, above idle %.1f MiB (bar < 16: %s)\n",
    time, time <= 1.1 ? "met" : "MISSED", peak / 1024, idle / 1024, above, above < 16 ? "met" : "MISSED"
  exit (time <= 1.1 && above < 16) ? 0 : 1 }'
