#!/usr/bin/env bash
# Builds everything and runs every test twice: once in the normal build, once
# under AddressSanitizer and UndefinedBehaviorSanitizer; then builds (does not
# run) the Release type, whose optimiser raises warnings of its own. Warnings
# are errors in all three. Benchmarks are built, never run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

configure_and_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DBRINDLE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  local dir=$1
  # Windows and OpenGL in tests need a display: give them a virtual one.
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  else
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  fi
}

# Every include runs downward through the folder layers.
python3 "$root/tools/check_layers.py" "$root"

configure_and_build "$root/build" RelWithDebInfo
run_tests "$root/build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0
configure_and_build "$root/build-sanitize" RelWithDebInfo -DBRINDLE_SANITIZE=ON -DBRINDLE_BENCH=OFF
run_tests "$root/build-sanitize"

configure_and_build "$root/build-release" Release
echo "all tests passed"
