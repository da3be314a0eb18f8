#!/usr/bin/env bash
# Every quoted include runs one way. Between modules: only the public headers (src/<module>/include/)
# of the modules below. Inside the engine: the core (types, buffers, threads) below the pixel operations,
# EXIF and encoders, those below decoding, and the entry points (load, pipeline, preview) above them all.
# The format table is core: every layer reads it.
# Usage: include_layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"

# The modules each module may use, itself included.
declare -A uses=(
  [platform]="platform"
  [json]="platform json"
  [engine]="platform engine"
  [batch]="platform json engine batch"
  [update]="platform json update"
  [shell]="platform json engine batch update shell"
)
# Engine layer of a file or of an included private header, by its path from src/.
engine_layer() {
  case "$1" in
    engine/include/*) echo public ;;
    engine/types.* | engine/buffers.* | engine/format_table.* | engine/threads/*) echo 0 ;;
    engine/pixels/* | engine/exif/* | engine/encode/*) echo 1 ;;
    engine/decode/*) echo 2 ;;
    engine/*) echo 3 ;;
  esac
}

failed=0
fail() {
  echo "$1: $2"
  failed=1
}
while IFS= read -r file; do
  module=${file%%/*}
  [[ -n "${uses[$module]:-}" ]] || continue
  while IFS= read -r included; do
    target=${included%%/*}
    if [[ "$target" == "$included" || -z "${uses[$target]:-}" ]]; then
      fail "$file" "\"$included\" is not qualified by its module"
      continue
    fi
    if [[ " ${uses[$module]} " != *" $target "* ]]; then
      fail "$file" "\"$included\": $module does not use $target"
      continue
    fi
    public=0
    [[ -f "$target/include/$included" ]] && public=1
    if [[ "$target" != "$module" || "$file" == */include/* ]]; then
      ((public)) || fail "$file" "\"$included\" is private to $target"
      continue
    fi
    [[ "$module" == engine ]] || continue
    ((public)) && continue
    from=$(engine_layer "$file")
    to=$(engine_layer "$included")
    from_folder=$(dirname "$file")
    to_folder=$(dirname "$included")
    if ((to > from)); then
      fail "$file" "\"$included\" runs up the engine's layers"
    elif ((to == from && from == 1)) && [[ "${from_folder#engine/}" != "${to_folder#engine/}"* && "${to_folder#engine/}" != "${from_folder#engine/}"* ]]; then
      fail "$file" "\"$included\" crosses between the engine's pixel, EXIF and encoder folders"
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.hpp' | sed 's|^\./||' | sort)
((failed == 0)) && echo "every include runs one way"
exit "$failed"
