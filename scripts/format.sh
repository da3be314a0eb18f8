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
  # One clang-format over every file (seconds, not a process per file); its diagnostics name the files.
  report=$(clang-format --style=file --dry-run -Werror "${files[@]}" 2>&1) && exit 0
  unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
  if [[ -n "$unformatted" ]]; then
    printf '%s\n' "$unformatted"
  else
    printf '%s\n' "$report" >&2  # clang-format itself failed
  fi
  exit 1
fi
clang-format --style=file -i "${files[@]}"
