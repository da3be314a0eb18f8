#!/usr/bin/env bash
# The third-party notices: the writer on a small page of packages (only what the page ships, nested
# packages included; a stale or licence-less package fails clearly and leaves no file), and, given a
# build dir, `cmake --install` putting the build's notices beside the program.
# Usage: third_party_notices_test.sh SOURCE_DIR MOZJPEG_TARBALL [BUILD_DIR]
set -euo pipefail
source_dir=$1
tarball=$2
build_dir=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
expect_text() {  # file, then the texts it must hold
  local file=$1 text
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$file" || fail "$file does not hold \"$text\""
  done
}
refuse_text() {
  local file=$1 text
  shift
  for text in "$@"; do
    ! grep -qF -- "$text" "$file" || fail "$file holds \"$text\""
  done
}

# A page of four packages: what it runs on (one of them nested) and what only builds it.
page=$work/page
package() {  # lock key, name, version, licence file name
  mkdir -p "$page/$1"
  printf '{"name":"%s","version":"%s"}\n' "$2" "$3" >"$page/$1/package.json"
  [[ -z "$4" ]] || echo "The licence of $2" >"$page/$1/$4"
}
package node_modules/shipped shipped 1.0.0 LICENSE
package node_modules/shipped/node_modules/@scope/nested @scope/nested 2.0.0 licence.md
package node_modules/builder builder 3.0.0 LICENSE
package node_modules/typings typings 4.0.0 LICENSE
cat >"$page/package-lock.json" <<'EOF'
{"name":"page","version":"1.0.0","lockfileVersion":3,"packages":{
  "":{"name":"page","version":"1.0.0"},
  "node_modules/builder":{"version":"3.0.0","dev":true,"license":"MIT"},
  "node_modules/shipped":{"version":"1.0.0","license":"MIT"},
  "node_modules/shipped/node_modules/@scope/nested":{"version":"2.0.0","license":"ISC"},
  "node_modules/typings":{"version":"4.0.0","devOptional":true,"license":"MIT"}}}
EOF

notices=$work/out/NOTICES.txt
mkdir -p "$work/out"
write_notices() {
  cmake -DOUTPUT="$notices" -DVERSION=9.8.7 -DMOZJPEG_TARBALL="$tarball" \
    -DMOZJPEG_LOCK="$source_dir/third_party/package-lock.json" -DPAGE_ROOT="$page" \
    -P "$source_dir/cmake/third_party_notices.cmake" >"$work/log" 2>&1
}

if write_notices; then
  expect_text "$notices" "Fennow 9.8.7: third-party notices" "shipped 1.0.0 (MIT)" "@scope/nested 2.0.0 (ISC)" \
    "The licence of shipped" "The licence of @scope/nested" \
    "This software is based in part on the work of the Independent JPEG Group." \
    "libjpeg-turbo Licenses" "LEGAL ISSUES" "This notice may not be removed or altered from any source distribution."
  refuse_text "$notices" builder typings
else
  fail "the notices were not written: $(cat "$work/log")"
fi

# Each broken page fails with its reason and leaves no notices at all.
break_page() {
  case "$1" in
    stale) printf '{"name":"shipped","version":"0.9.0"}\n' >"$page/node_modules/shipped/package.json" ;;
    no-licence) rm "$page/node_modules/shipped/node_modules/@scope/nested/licence.md" ;;
    missing) rm -r "$page/node_modules/shipped" ;;
  esac
}
for broken in "stale:the lock file names 1.0.0" "no-licence:carries no licence file" "missing:run npm ci"; do
  case_name=${broken%%:*}
  reason=${broken#*:}
  cp -r "$page" "$work/intact"
  rm -f "$notices"
  break_page "$case_name"
  if write_notices; then
    fail "$case_name: the notices were written"
  else
    # CMake wraps its messages: compare with the line breaks as spaces.
    tr -s ' \n' '  ' <"$work/log" | grep -qF "$reason" || fail "$case_name: no \"$reason\" in: $(cat "$work/log")"
  fi
  [[ ! -e "$notices" && ! -e "$notices.part" ]] || fail "$case_name: a notices file was left"
  rm -rf "$page"
  mv "$work/intact" "$page"
done

# The build's own notices, installed beside the program.
if [[ -n "$build_dir" ]]; then
  prefix=$work/prefix
  if cmake --install "$build_dir" --prefix "$prefix" >"$work/log" 2>&1; then
    installed=$prefix/share/doc/fennow/THIRD-PARTY-NOTICES.txt
    if [[ -f "$installed" ]]; then
      expect_text "$installed" "  - react " "  - react-dom " "  - lucide-react " "  - @tanstack/react-virtual " \
        "Independent JPEG Group" "LEGAL ISSUES"
      refuse_text "$installed" "  - vite " "  - typescript "
    else
      fail "cmake --install left no $installed"
    fi
    [[ -x "$prefix/bin/fennow" ]] || fail "cmake --install left no program"
  else
    fail "cmake --install failed: $(cat "$work/log")"
  fi
fi

exit $failed
