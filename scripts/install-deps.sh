#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  clang-format clang-tidy  # scripts/format.sh (checked in CI) and scripts/tidy.sh
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libgif-dev
  liblcms2-dev libheif-dev libdeflate-dev zlib1g-dev nlohmann-json3-dev
  autoconf automake libtool nasm
  libimage-exiftool-perl gdk-pixbuf-tests golang-1.19-src golang-golang-x-image-dev
  libicu-dev  # full Unicode lower-casing and white space for output keys, file order and messages
  fonts-noto fonts-noto-cjk  # the page's faces: Latin, and Simplified Chinese with real bold weights
  # The desktop shell: window, web view, embedded page assets. Mesa's software GL is only a
  # Recommends of WebKit, which this script does not install.
  libwebkit2gtk-4.1-dev libbrotli-dev libgl1-mesa-dri
  # Its end-to-end tests: a virtual display, a WebDriver for our own binary, real drops.
  # Never dbus-x11: a session bus autolaunched in a container stalls WebKit for 40 s and more.
  xvfb xauth xdotool webkit2gtk-driver
  curl imagemagick  # the whole-road window test: its driver probe, and the photos it draws
  libcurl4-openssl-dev libssl-dev openssl ca-certificates  # the updater: HTTPS, SHA-256, test certificates
)
if [[ "${FENNOW_BENCH_DEPS:-0}" == 1 ]]; then
  packages+=(libjpeg-turbo-progs libvips-tools hyperfine)
  packages+=(time)  # the memory figure of the installer download benchmark
fi

# Node.js may come from elsewhere with npm inside it; Debian's packages only where npm is absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# mozjpeg's source arrives through the npm registry; its install script would fetch a binary.
if [[ -f third_party/package-lock.json && ! -f third_party/node_modules/mozjpeg/vendor/source/mozjpeg.tar.gz ]]; then
  (cd third_party && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

# The benchmarks' reference peers (never part of the product).
if [[ "${FENNOW_BENCH_DEPS:-0}" == 1 && ! -d bench/node/node_modules/sharp ]]; then
  (cd bench/node && npm ci --no-audit --no-fund --loglevel=error)
fi
