#!/usr/bin/env bash
# Installs dependencies, builds the program (and only what it needs), and starts it. Arguments are
# passed on: files and folders to open, as on the desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target fennow
exec build/src/shell/fennow "$@"
