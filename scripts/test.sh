#!/usr/bin/env bash
# Installs dependencies, builds (release, sanitizers, fuzzers) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOW_WERROR=$werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest.log

# The engine and batch again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Both reuse the release build's bundled mozjpeg (built without any sanitizer in every configuration)
# and its page build output.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFENNOW_SANITIZE=ON -DFENNOW_WERROR=$werror \
  -DFENNOW_MOZJPEG_FROM="$PWD/build" -DFENNOW_UI_DIST="$PWD/build/ui-dist"
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee build-asan/ctest.log

# Bounded fuzzing of every untrusted-input entry point, seeded with the fixtures.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOW_FUZZ=ON -DFENNOW_WERROR=$werror \
  -DFENNOW_MOZJPEG_FROM="$PWD/build"
cmake --build build-fuzz -j "$jobs" --target fuzzers
bash scripts/run-fuzzers.sh build-fuzz "${FENNOW_FUZZ_SECONDS:-60}"

# One closing line over both test runs (a failing run has already stopped the script).
passed=0
for count in $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build/ctest.log build-asan/ctest.log); do
  passed=$((passed + count))
done
echo "all: ${passed} passed, 0 failed"
