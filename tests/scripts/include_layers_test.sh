#!/usr/bin/env bash
# Every quoted include runs one way. The compiler already keeps other modules' private headers out of
# reach (a module's own folder is its only private include root); this keeps the order of the modules
# and, inside the engine, its layers: the core (types, buffers, threads) below the pixel operations,
# EXIF and encoders, those below decoding, and the entry points (load, pipeline, preview) above them all.
# Public headers are spelled "module/name.hpp" (src/<module>/include/<module>/), private ones from
# their module's folder ("decode/probe.hpp"), generated ones by the name of their template.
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
# Engine layer of a file or of an included private header, by its path from the engine's folder.
engine_layer() {
  case "$1" in
    include/*) echo public ;;
    types.* | buffers.* | format_table.* | threads/*) echo 0 ;;
    pixels/* | exif/* | encode/*) echo 1 ;;
    decode/*) echo 2 ;;
    *) echo 3 ;;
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
  inner=${file#"$module"/}
  while IFS= read -r included; do
    if [[ "$included" == *..* ]]; then
      fail "$file" "\"$included\" climbs out of its folder"
      continue
    fi
    target=${included%%/*}
    if [[ -n "${uses[$target]:-}" && -f "$target/include/$included" ]]; then
      [[ " ${uses[$module]} " == *" $target "* ]] || fail "$file" "\"$included\": $module does not use $target"
      continue
    fi
    if [[ ! -f "$module/$included" && ! -f "$module/$included.in" ]]; then
      fail "$file" "\"$included\" is neither a public header nor one of $module's own"
      continue
    fi
    if [[ "$inner" == include/* ]]; then
      fail "$file" "\"$included\": a public header includes a private one"
      continue
    fi
    [[ "$module" == engine ]] || continue
    from=$(engine_layer "$inner")
    to=$(engine_layer "$included")
    from_folder=$(dirname "$inner")
    to_folder=$(dirname "$included")
    if ((to > from)); then
      fail "$file" "\"$included\" runs up the engine's layers"
    elif ((to == from && from == 1)) && [[ "$from_folder" != "$to_folder"* && "$to_folder" != "$from_folder"* ]]; then
      fail "$file" "\"$included\" crosses between the engine's pixel, EXIF and encoder folders"
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.hpp' | sed 's|^\./||' | sort)
((failed == 0)) && echo "every include runs one way"
exit "$failed"
