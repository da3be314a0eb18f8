#!/usr/bin/env bash
# The set-up scripts against stand-ins for dpkg, npm and cmake, so nothing is installed or built:
# they work from any folder, and the start script builds only the program.
# Usage: setup_scripts_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/repo/third_party" "$work/bin"
cp "$source_dir/scripts/install-deps.sh" "$source_dir/scripts/run.sh" "$work/repo/scripts/"
echo '{}' >"$work/repo/third_party/package-lock.json"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "npm $* in $PWD" >>"$CALLS"\n' >"$work/bin/npm"
printf '#!/bin/sh\necho "cmake $*" >>"$CALLS"\n' >"$work/bin/cmake"
chmod +x "$work/bin/"*
export CALLS="$work/calls" PATH="$work/bin:$PATH"
unset FENNOW_BENCH_DEPS

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

: >"$CALLS"
(cd / && bash "$work/repo/scripts/install-deps.sh")
grep -qF "npm ci --ignore-scripts --no-audit --no-fund --loglevel=error in $work/repo/third_party" "$CALLS" ||
  fail "install-deps.sh called from / did not install third_party/: $(cat "$CALLS")"

: >"$CALLS"
# The program as the stand-in build would leave it.
mkdir -p "$work/repo/build/src/shell"
printf '#!/bin/sh\necho "fennow $*" >>"$CALLS"\n' >"$work/repo/build/src/shell/fennow"
chmod +x "$work/repo/build/src/shell/fennow"
(cd / && bash "$work/repo/scripts/run.sh" a.jpg >/dev/null)
build=$(grep -F "cmake --build" "$CALLS" || true)
[[ "$build" =~ --target\ fennow$ ]] || fail "run.sh builds more than the program: ${build:-no build}"
grep -qxF "fennow a.jpg" "$CALLS" || fail "run.sh did not start the program with its arguments: $(cat "$CALLS")"

exit $failed
