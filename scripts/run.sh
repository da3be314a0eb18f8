#!/usr/bin/env bash
# Installs dependencies, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [[ -x build/tools/fennow-cli ]]; then
  exec build/tools/fennow-cli "$@"
fi
echo "Built. The desktop window arrives with the application shell."
