#!/usr/bin/env bash
# Installs dependencies, checks the C++ formatting (scripts/format.sh --check), then builds and runs the
# tests, stage by stage:
#   scripts/test.sh [unit|sanitizers|tsan|fuzz|all]    (all by default)
#   unit        the page's packages in a parallel build with the default generator, then the release
#               build, every test and the replay of every fuzz seed, then the batch's and the
#               engine's tests once more with TMPDIR a link to a folder spelled with capitals
#   sanitizers  the same tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#   tsan        the engine's, the batch's, the updater's and the shell's tests under ThreadSanitizer,
#               mozjpeg included
#   fuzz        libFuzzer on every untrusted-input entry point, a fixed seed and number of runs per
#               target (scripts/run-fuzzers.sh), as many targets at once as there are cores
# Ends with one line "N passed, 0 failed" over the test runs of the stages it ran.
set -euo pipefail
cd "$(dirname "$0")/.."
stage=${1:-all}
case "$stage" in
  unit | sanitizers | tsan | fuzz | all) ;;
  *) echo "usage: scripts/test.sh [unit|sanitizers|tsan|fuzz|all]" >&2; exit 2 ;;
esac
# Every step reports its wall time, so the CI budget can be followed stage by stage.
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start))s"
}

step dependencies bash scripts/install-deps.sh
# Seconds, before any build: a file the formatter would change fails the run at once.
step "format check" bash scripts/format.sh --check

jobs=$(nproc)
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
logs=()

# The bundled mozjpeg is built the same way in every configuration (no sanitizer, fixed flags): the
# first build dir that has it, built from the current patches (its directory is named after their
# hash, as cmake/BundledMozjpeg.cmake names it), and the unpatched reference cjpeg lends them to the others.
# The ThreadSanitizer build takes only the reference cjpeg and builds its own instrumented archive.
mozjpeg_from() {
  local dir hash
  hash=$(export LC_ALL=C; cat third_party/mozjpeg-patches/*.patch | sha256sum | cut -c1-10)
  for dir in build build-asan; do
    [[ "$dir" != "$1" && -f "$dir/mozjpeg-$hash/lib/libfnwmozjpeg.a" &&
      -x "$dir/mozjpeg-reference/src/mozjpeg_reference_ep-build/cjpeg" ]] && { echo "$PWD/$dir"; return; }
  done
  echo ""
}

# ctest_logged BUILD_DIR [--log-name NAME] [CTEST ARGS...]: the log is BUILD_DIR/ctest[-NAME].log.
ctest_logged() {
  local dir=$1 log=ctest.log
  shift
  if [[ "${1:-}" == --log-name ]]; then
    log="ctest-$2.log"
    shift 2
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" | tee "$dir/$log"
}

run_unit() {
  # The builds here use Ninja; a packager's default generator (Unix Makefiles) builds each target's
  # copy of a shared rule on its own, so the page's packages are checked there, in a parallel build.
  step "page packages, default generator" bash tests/scripts/page_packages_parallel_test.sh . 4
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOW_WERROR=$werror \
    -DFENNOW_MOZJPEG_FROM="$(mozjpeg_from build)"
  step "release build" cmake --build build -j "$jobs"
  step "release tests" ctest_logged build
  logs+=(build/ctest.log)
  # The tests may not depend on the machine's temp folder: a TMPDIR that is a link, to a folder whose
  # name has capitals, as a developer's machine may have.
  mkdir -p build/Linked-Temp
  ln -sfn Linked-Temp build/linked-temp
  TMPDIR="$PWD/build/linked-temp" step "batch and engine tests, linked TMPDIR" \
    ctest_logged build --log-name linked-temp -L '^(batch_tests|engine_tests)$'
  logs+=(build/ctest-linked-temp.log)
}

run_sanitizers() {
  # The release build's page output is embedded as it is, when there is one.
  local ui_dist=""
  [[ -f build/ui-dist/index.html ]] && ui_dist="$PWD/build/ui-dist"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFENNOW_SANITIZE=ON -DFENNOW_WERROR=$werror \
    -DFENNOW_MOZJPEG_FROM="$(mozjpeg_from build-asan)" -DFENNOW_UI_DIST="$ui_dist"
  step "sanitizer build" cmake --build build-asan -j "$jobs"
  # Leaks stay detected; only those inside libraries we do not own are suppressed. The tests of the
  # scripts and the include layers read the tree, not the build: they belong to the release stage.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    step "sanitizer tests" ctest_logged build-asan -E '^(include_layers|setup_scripts)$'
  logs+=(build-asan/ctest.log)
}

run_tsan() {
  # Only the suites whose code runs on several threads, and what they link. The bundled mozjpeg is
  # built once more here, instrumented (cmake/BundledMozjpeg.cmake); only the reference cjpeg is reused.
  local suites=(engine_tests batch_tests update_tests shell_tests) ui_dist=""
  [[ -f build/ui-dist/index.html ]] && ui_dist="$PWD/build/ui-dist"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOW_TSAN=ON -DFENNOW_WERROR=$werror \
    -DFENNOW_MOZJPEG_FROM="$(mozjpeg_from build-tsan)" -DFENNOW_UI_DIST="$ui_dist"
  step "thread sanitizer build" cmake --build build-tsan -j "$jobs" --target "${suites[@]}"
  # Every suite labels its tests with its name. The first race stops the run. The driver's signal test
  # runs whole batches in a child process, ten times slower instrumented than its limits allow: the
  # release and sanitizer stages run it.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizer/tsan.supp" \
    step "thread sanitizer tests" ctest_logged build-tsan -E '^DriverSignals\.' -L "^($(IFS='|'; echo "${suites[*]}"))\$"
  logs+=(build-tsan/ctest.log)
}

run_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOW_FUZZ=ON \
    -DFENNOW_WERROR=$werror -DFENNOW_MOZJPEG_FROM="$(mozjpeg_from build-fuzz)"
  step "fuzz build" cmake --build build-fuzz -j "$jobs" --target fuzzers
  step fuzzing bash scripts/run-fuzzers.sh build-fuzz "$jobs"
}

[[ "$stage" == unit || "$stage" == all ]] && run_unit
[[ "$stage" == sanitizers || "$stage" == all ]] && run_sanitizers
[[ "$stage" == tsan || "$stage" == all ]] && run_tsan
[[ "$stage" == fuzz || "$stage" == all ]] && run_fuzz

# One closing line over the test runs (a failing run has already stopped the script).
passed=0
for log in "${logs[@]}"; do
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
  passed=$((passed + ${count:-0}))
done
echo "$stage: ${passed} passed, 0 failed"
