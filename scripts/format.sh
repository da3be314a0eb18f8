#!/usr/bin/env bash
# Formats C++ sources with the repository's .clang-format.
#   scripts/format.sh [--check] [FILE...]    (every tracked C++ file by default)
# --check changes nothing: it lists the files that would change and fails if there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [[ "${1:-}" == --check ]]; then
  check=1
  shift
fi
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
fi
((${#files[@]})) || exit 0
if ((check)); then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --style=file --dry-run "$f" 2>&1 | grep -q . && unformatted+=("$f")
  done
  ((${#unformatted[@]})) || exit 0
  printf '%s\n' "${unformatted[@]}"
  exit 1
fi
clang-format --style=file -i "${files[@]}"
