#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every C++ source under src/, through the
# compile commands of a configured build dir; any finding fails the run.
#   scripts/tidy.sh [BUILD] [JOBS]    (build and every core by default)
# Not part of CI: it takes about twenty minutes of one core.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
[[ -f "$build/compile_commands.json" ]] || { echo "no $build/compile_commands.json: configure $build first" >&2; exit 2; }
run-clang-tidy -quiet -p "$build" -j "$jobs" "^$PWD/src/.*\.cpp\$"
