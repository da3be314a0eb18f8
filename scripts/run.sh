#!/usr/bin/env bash
# Installs dependencies, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the program itself: the tests and benchmarks are built by scripts/test.sh and bench/.
cmake --build build -j "$(nproc)" --target fennow-cli
# Until the desktop window exists, the program is the command-line driver of the batch commands:
#   bash scripts/run.sh process_images ARGS.json    (or expand_paths; "-" reads standard input)
if [[ $# -eq 0 ]]; then
  cat <<'USAGE'
Built. The desktop window arrives with the application shell; until then run a command, e.g.
  echo '{"paths":["photos"]}' | bash scripts/run.sh expand_paths -
  echo '{"items":[{"path":"photos/a.jpg","root":null}],
         "options":{"format":"webp","quality":80,"targetBytes":null,"resize":{"mode":"longEdge","pixels":2048},
                    "metadata":"stripGps","background":"#ffffff"},
         "output":{"outputDir":"out","suffix":"","conflict":"rename","preserveStructure":false,
                   "keepModifiedTime":true}}' | bash scripts/run.sh process_images -
USAGE
  exit 0
fi
exec build/tools/fennow-cli "$@"
