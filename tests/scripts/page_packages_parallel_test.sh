#!/usr/bin/env bash
# The page's packages in a parallel build with CMake's default generator (Unix Makefiles): the page
# build and the notices writer both read ui/node_modules, which `npm ci` replaces. They are built side
# by side, as `make -j all` would, and the install must run exactly once and end before either reader
# starts. npm is a stand-in that logs its calls and then runs the real one, so the build is real.
# Usage: page_packages_parallel_test.sh SOURCE_DIR [JOBS]
set -euo pipefail
source_dir=$(cd "$1" && pwd)
jobs=${2:-4}
real_npm=$(command -v npm)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build

# Its lines go to the build's output, so the log orders them among make's own.
cat >"$work/npm" <<EOF
#!/usr/bin/env bash
echo "stand-in npm: \$1 started"
"$real_npm" "\$@"
status=\$?
echo "stand-in npm: \$1 ended (\$status)"
exit \$status
EOF
chmod +x "$work/npm"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Named, so that a CMAKE_GENERATOR in the environment cannot turn this into another generator's build.
cmake -S "$source_dir" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DNPM_PROGRAM="$work/npm" \
  >"$work/configure.log" 2>&1 || fail "configuring with the Makefile generator failed: $(tail -n 20 "$work/configure.log")"
# The page build waits for the embed tool; with it built first, both readers are ready at once.
cmake --build "$build" --target fennow-embed-assets -j "$jobs" >"$work/tool.log" 2>&1 ||
  fail "the embed tool did not build: $(tail -n 20 "$work/tool.log")"
# The top-level Makefile builds the targets it is given one after another (.NOTPARALLEL); its inner
# Makefile2 is where `make -j all` builds targets side by side, so the two are asked of it.
readers=(src/shell/CMakeFiles/fennow_page_assets.dir/all src/shell/CMakeFiles/fennow_notices.dir/all)
if ! make -C "$build" -f CMakeFiles/Makefile2 -j "$jobs" "${readers[@]}" >"$work/build.log" 2>&1; then
  fail "the parallel build failed: $(grep '^stand-in npm:' "$work/build.log" | tr '\n' ' ')$(tail -n 30 "$work/build.log")"
fi

installs=$(grep -cx 'stand-in npm: ci started' "$work/build.log" || true)
[[ "$installs" == 1 ]] || fail "npm ci ran $installs times, not once"
ended=$(grep -n -m1 '^stand-in npm: ci ended' "$work/build.log" | cut -d: -f1)
for reader in "Building the page" "Writing the third-party notices"; do
  started=$(grep -n -m1 "$reader" "$work/build.log" | cut -d: -f1)
  [[ -n "$started" ]] || fail "\"$reader\" never ran"
  ((started > ended)) || fail "\"$reader\" started before npm ci had ended"
done
[[ -f "$build/ui-dist/index.html" && -s "$build/src/shell/THIRD-PARTY-NOTICES.txt" &&
  -f "$build/src/shell/page_assets_data.cpp" ]] || fail "the page or the notices were not written"
echo "page packages installed once, before the page build and the notices"
