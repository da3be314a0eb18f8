# Sourced by the window benchmarks: sets $program and $cli to the program and the command-line driver,
# absolute (FENNOW_BENCH_PROGRAM / FENNOW_BENCH_CLI, or this tree's release build, built now), then
# sources the window harness (ui/e2e/harness.sh).
program=${FENNOW_BENCH_PROGRAM:-}
cli=${FENNOW_BENCH_CLI:-}
if [[ -z $program || -z $cli ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j4 --target fennow fennow-cli >/dev/null
  program=${program:-build/src/shell/fennow}
  cli=${cli:-build/tools/fennow-cli}
fi
program=$(realpath "$program")
cli=$(realpath "$cli")
source ui/e2e/harness.sh
